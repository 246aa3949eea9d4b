// The hand-off files survive a crash: every request, settings file, acknowledgement and the
// installed plug-in is written under the kill-sweep recorder and must reach the disk before
// it takes its name (a file's data, every file and folder of a folder put in place, the
// folders made for them), and a writer killed after any of its file calls leaves the old
// file or the new one, never a torn one, and no staging folder that the next install keeps.

#include "lightroom/KWLightroomFiles.h"
#include "tests/core/kill_sweep.h"
#include "tests/lightroom/lightroom_test_support.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace lightroom_test;
using kill_sweep::Event;
using kill_sweep::Trace;

bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool synced_between(const Trace& trace, const std::string& path, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < trace.size(); ++i)
        if (trace[i].kind == Event::sync && trace[i].result == 0 && trace[i].path == path) return true;
    return false;
}

// The durability faults of the writes under `roots`: a folder made without its parent
// flushed afterwards; a file published (renamed or linked into place) without a flush
// since it was opened; a folder published before every file opened inside it, and every
// folder made inside it, was flushed; a publish whose folder was not flushed afterwards.
std::vector<std::string> handoff_faults(const Trace& trace, const std::vector<std::string>& roots) {
    std::vector<std::string> faults;
    const auto concerned = [&](const std::string& path) {
        for (const std::string& root : roots)
            if (path == root || under(path, root)) return true;
        return false;
    };
    const auto last_open = [&](const std::string& path, std::size_t before) {
        for (std::size_t i = before; i-- > 0;)
            if (trace[i].kind == Event::open && trace[i].path == path) return i;
        return trace.size();
    };
    // Folders are read as well as written (listed, opened to be flushed): their opens say
    // nothing of unflushed data; the rule for folders made is their own.
    std::set<std::string> made;
    for (const Event& e : trace)
        if (e.kind == Event::make && e.result == 0) made.insert(e.path);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const Event& e = trace[i];
        if (e.result != 0) continue;
        if (e.kind == Event::make && concerned(e.path) &&
            !synced_between(trace, kill_sweep::folder_of(e.path), i + 1, trace.size()))
            faults.push_back("folder " + e.path + " made, its parent never flushed");
        if ((e.kind != Event::rename && e.kind != Event::link) || !concerned(e.target)) continue;
        if (!synced_between(trace, kill_sweep::folder_of(e.target), i + 1, trace.size()))
            faults.push_back(e.target + " published, its folder never flushed afterwards");
        bool folder = false;
        for (std::size_t j = 0; j < i; ++j) {
            const Event& inner = trace[j];
            if (inner.result < 0) continue;
            if (inner.kind == Event::make && inner.path == e.path) folder = true;
            if (inner.kind == Event::make && under(inner.path, e.path) && !synced_between(trace, inner.path, j + 1, i))
                faults.push_back(e.target + " published before its folder " + inner.path + " was flushed");
            if (inner.kind == Event::open && !made.contains(inner.path) && under(inner.path, e.path) &&
                last_open(inner.path, i) == j &&
                !synced_between(trace, inner.path, j + 1, i))
                faults.push_back(e.target + " published before " + inner.path + " was flushed");
        }
        if (folder) {
            std::size_t made = 0;
            for (std::size_t j = 0; j < i; ++j)
                if (trace[j].kind == Event::make && trace[j].path == e.path) made = j;
            if (!synced_between(trace, e.path, made + 1, i))
                faults.push_back(e.target + " published before the folder " + e.path + " was flushed");
        } else {
            const std::size_t opened = last_open(e.path, i);
            if (opened == trace.size() || !synced_between(trace, e.path, opened + 1, i))
                faults.push_back(e.target + " published from " + e.path + " before its data was flushed");
        }
    }
    return faults;
}

class HandOffDurability : public HandOffTest {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        source_ = temp_.path() + "/resources/Lightroom/Quillmar.lrplugin";
        writePlugin("-- import 1\n");
        modules_ = data_ + "/Adobe/Lightroom/Modules";
    }

    void writePlugin(const std::string& import) {
        spit(source_ + "/Info.lua", "return { LrToolkitIdentifier = 'lt.ludro.quillmar.lightroom' }\n");
        spit(source_ + "/lib/Import.lua", import);
        spit(source_ + "/lib/Shared.lua", "-- shared\n");
    }

    // Runs `write` to its end in a traced child and checks the order of its flushes.
    void expectDurable(const std::function<bool()>& write, const std::string& what) {
        Trace trace;
        kill_sweep::Options options;
        options.trace = &trace;
        const kill_sweep::Traced run = kill_sweep::run_until(1 << 30, [&] { return write() ? 0 : 1; }, options);
        ASSERT_TRUE(run.finished) << what;
        ASSERT_EQ(run.exit_code, 0) << what;
        for (const std::string& fault : handoff_faults(trace, {root_, modules_})) ADD_FAILURE() << what << ": " << fault;
        const bool published = std::any_of(trace.begin(), trace.end(), [](const Event& e) {
            return (e.kind == Event::rename || e.kind == Event::link) && e.result == 0;
        });
        EXPECT_TRUE(published) << what << ": the recorder saw no publish";
    }

    std::string source_;
    std::string modules_;
};

TEST_F(HandOffDurability, everyHandOffFileAndThePluginReachTheDiskBeforeTheyTakeTheirNames) {
    // A fresh hand-off root: the root and Transfers folders are made on the way.
    expectDurable([] { return KWWriteTransfer({{"id", "first"}}, KWTransferURL("a.request.json")); },
                  "the first request");
    expectDurable([] { return KWWriteTransfer({{"id", "second"}}, KWTransferURL("a.request.json")); },
                  "a request rewritten");
    expectDurable([] { return KWWriteTransfer({{"appPath", "/usr/bin/x"}}, KWLightroomRootEntry("App.json")); },
                  "the settings file");
    bool updated = false;
    expectDurable([&] { return KWInstallLightroomPlugin(source_, &updated).has_value(); }, "the first install");
    writePlugin("-- import 2\n");
    expectDurable([&] { return KWInstallLightroomPlugin(source_, &updated).has_value(); }, "an update");
    EXPECT_EQ(slurp(modules_ + "/Quillmar.lrplugin/lib/Import.lua"), "-- import 2\n");
}

// What the plug-in folder holds: "" when absent, else its Import.lua (all of its files must
// be there).
std::string installed(const std::string& modules) {
    const std::string plugin = modules + "/Quillmar.lrplugin";
    if (!fs::exists(fs::symlink_status(plugin))) return {};
    if (slurp(plugin + "/Info.lua").find("lt.ludro.quillmar.lightroom") == std::string::npos) return "torn";
    if (slurp(plugin + "/lib/Shared.lua") != "-- shared\n") return "torn";
    return slurp(plugin + "/lib/Import.lua");
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(HandOffDurability, aWriterKilledAtAnyFileCallLeavesTheOldFileOrTheNewOne) {
    const std::string request = KWTransferURL("b.request.json");
    for (int limit = 1;; ++limit) {
        fs::remove_all(root_);
        ASSERT_TRUE(KWWriteTransfer({{"n", 1}}, request));
        const auto run = kill_sweep::run_until(limit, [&] { return KWWriteTransfer({{"n", 2}}, request) ? 0 : 1; });
        const nlohmann::json now = KWReadTransfer(request);
        EXPECT_TRUE(now == nlohmann::json({{"n", 1}}) || now == nlohmann::json({{"n", 2}}))
            << "killed after " << limit << ": " << now.dump();
        if (run.finished || HasFailure()) break;
    }

    int kills = 0;
    for (const bool update : {false, true}) {
        for (int limit = 1;; ++limit) {
            fs::remove_all(modules_);
            writePlugin("-- import 1\n");
            bool updated = false;
            if (update) ASSERT_TRUE(KWInstallLightroomPlugin(source_, &updated));
            writePlugin("-- import 2\n");
            const auto run =
                kill_sweep::run_until(limit, [&] { return KWInstallLightroomPlugin(source_, &updated) ? 0 : 1; });
            const std::string when = std::string(update ? "update" : "install") + " killed after " + std::to_string(limit);
            const std::string now = installed(modules_);
            if (update) EXPECT_TRUE(now == "-- import 1\n" || now == "-- import 2\n") << when << ": " << now;
            else EXPECT_TRUE(now.empty() || now == "-- import 2\n") << when << ": " << now;
            if (run.finished || HasFailure()) break;
            ++kills;
            // The next install completes the plug-in and takes away what the killed one staged.
            ASSERT_TRUE(KWInstallLightroomPlugin(source_, &updated)) << when;
            EXPECT_EQ(installed(modules_), "-- import 2\n") << when;
            EXPECT_EQ(entries(modules_), std::vector<std::string>{"Quillmar.lrplugin"}) << when;
            ASSERT_LT(limit, 2000);
        }
    }
    EXPECT_GT(kills, 10);
}

}  // namespace
