/*
 * Gives sidebar widget tests a real folder tree, its item model and its outline over a temporary
 * folder, and gathers what Qt's model tester objects to. A test calls build(), waits with settle()
 * until no listing is in flight, then looks up rows by index. Listings run on the fixture's own
 * queue and come back through the main queue, so the event loop has to turn before their rows
 * appear. Tester failures don't stop a test by themselves; it has to look at warnings.failures().
 */
#pragma once

#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMutex>
#include <QStringList>
#include <QTest>

#include <memory>

namespace sidebar_test {

/// Collects the model tester's complaints (it reports them as warnings).
class TesterWarnings {
public:
    TesterWarnings() {
        // Qt's message handler is a plain function with no user data, so it finds its collector
        // through this one static pointer. Two collectors alive at once would overwrite each
        // other's entry.
        instance() = this;
        previous_ = qInstallMessageHandler(&TesterWarnings::handle);
    }
    ~TesterWarnings() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    QStringList failures() const {
        QMutexLocker lock(&mutex_);
        return failures_;
    }

private:
    static TesterWarnings*& instance() {
        static TesterWarnings* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // A message containing "FAIL" is kept and goes no further; others pass on to the handler
        // that was installed before. The lock is there because Qt may call the handler from any
        // thread.
        if (TesterWarnings* self = instance(); self != nullptr && message.contains(QLatin1String("FAIL"))) {
            QMutexLocker lock(&self->mutex_);
            self->failures_ << message;
            return;
        }
        if (TesterWarnings* self = instance(); self != nullptr && self->previous_ != nullptr) {
            self->previous_(type, context, message);
        }
    }

    mutable QMutex mutex_;
    QStringList failures_;
    QtMessageHandler previous_ = nullptr;
};

/// A tree on a temporary folder with its model and outline, shown offscreen, on the Qt
/// main queue.
class SidebarFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Workers finish first, then the events they posted get a turn while the tree and the
        // model still exist.
        folderQueue.waitUntilAllOperationsAreFinished();
        QCoreApplication::processEvents();
    }

    /// Makes the tree's single root `root` and the model, tester and outline over it.
    void build(KWFolderNodeList roots = {}) {
        if (roots.empty()) roots = {KWFolderNode::node(root.path())};
        tree.setRoots(std::move(roots));
        model = std::make_unique<KWFolderTreeModel>(tree);
        // Warning mode makes the tester log its failures instead of aborting, which is what lets
        // TesterWarnings collect them.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        outline = std::make_unique<KWFolderOutline>(*model);
        outline->resize(260, 600);
        outline->show();
    }

    // Returns false if listings are still running after `timeout` milliseconds, and true at once
    // if none are.
    bool settle(int timeout = 10000) {
        return QTest::qWaitFor([&] { return tree.listingsInFlight() == 0; }, timeout);
    }
    /// The row of the root folder (the first root after the sections).
    QModelIndex rootIndex() const { return model->indexForNode(tree.roots().front().get()); }
    // Compares the displayed text of the rows the model has now, so call settle() first. No match
    // gives an invalid index.
    QModelIndex childIndex(const QModelIndex& parent, const std::string& name) const {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (model->data(index).toString() == QString::fromStdString(name)) return index;
        }
        return {};
    }

    // Members are destroyed from the bottom up: the outline and tester go before the model they
    // watch, the model before the tree, and the tree before its queue and host.
    TempFolder root;
    FakeHost host;
    TesterWarnings warnings;
    kw::OperationQueue folderQueue{2, kw::QualityOfService::userInitiated, "test.folders"};
    KWSidebarTree tree{host, folderQueue, kw::main_queue()};
    std::unique_ptr<KWFolderTreeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<KWFolderOutline> outline;
};

}  // namespace sidebar_test
