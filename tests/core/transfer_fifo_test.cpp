// A FIFO in place of the photo-move journal: the undo's review answers at once that there
// is no journal, instead of waiting for a writer that never comes.

#include "core/transfer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(TransferJournal, aFifoInPlaceOfTheJournalIsNoJournal) {
    kw_test::TempFolder work;
    const transfer::Journals journals = transfer::Journals::in(work.path());
    ASSERT_EQ(::mkfifo(journals.active.c_str(), 0600), 0);
    // In a child stopped after 20 s, so that a blocking read fails the test instead of the suite.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        transfer::Request request;
        request.work_root = work.path();
        request.action = "reviewUndo";
        auto reviewed = transfer::run(request);
        ::_exit(!reviewed.ok() && reviewed.error().message == "No move journal available." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "blocked or crashed (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
