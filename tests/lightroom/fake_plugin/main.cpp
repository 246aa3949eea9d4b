// Plays the Lightroom Classic side of the hand-off for tests: started with the import URL
// (as the desktop entry of Lightroom Classic would be), it reads the request in the
// hand-off root and answers it with a result file, as the plug-in does.
//
//   kw_fake_lightroom_plugin --root ROOT --mode MODE [--stay SECONDS] [URL]
//
// Modes: complete (every photo added), partial (every photo failed), blocked (refused with
// an error), working (stays at "working"), silent (never answers). Without a URL it only
// stays alive for --stay seconds, standing for a running Lightroom Classic.

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool write_result(const std::string& path, const nlohmann::json& result) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << result.dump();
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, mode = "complete", url;
    int stay = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--root" && i + 1 < argc) root = argv[++i];
        else if (argument == "--mode" && i + 1 < argc) mode = argv[++i];
        else if (argument == "--stay" && i + 1 < argc) stay = std::atoi(argv[++i]);
        else url = argument;
    }
    if (root.empty()) {
        const char* env = std::getenv("QUILLMAR_LIGHTROOM_ROOT");
        root = env ? env : "";
    }
    const std::string prefix = "lightroom://lt.ludro.quillmar.lightroom/import/";
    if (!url.empty() && url.rfind(prefix, 0) == 0 && !root.empty() && mode != "silent") {
        const std::string id = url.substr(prefix.size());
        std::ifstream in(root + "/Transfers/" + id + ".request.json", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
        if (!request.is_object() || !request.contains("photos")) return 2;
        nlohmann::json result = nlohmann::json::object();
        nlohmann::json files = nlohmann::json::array();
        const std::size_t count = request["photos"].size();
        if (mode == "complete") {
            result = {{"state", "complete"}, {"added", count}, {"existing", 0}, {"failed", 0}};
            for (const auto& photo : request["photos"]) files.push_back({{"path", photo["path"]}, {"linked", photo["path"]}});
            result["files"] = files;
        } else if (mode == "partial") {
            result = {{"state", "partial"}, {"added", 0}, {"failed", count}};
            for (const auto& photo : request["photos"])
                files.push_back({{"path", photo["path"]}, {"error", "The file could not be read."}});
            result["files"] = files;
        } else if (mode == "blocked") {
            result = {{"state", "blocked"}, {"error", "A dialog is open in Lightroom Classic."}};
        } else if (mode == "working") {
            result = {{"state", "working"}, {"folderImport", request.value("version", 0) == 2}};
        }
        if (!write_result(root + "/Transfers/" + id + ".result.json", result)) return 3;
    }
    // Only the instance standing for the running application stays; a URL is handed over and done.
    if (stay > 0 && url.empty()) ::sleep(static_cast<unsigned>(stay));
    return 0;
}
