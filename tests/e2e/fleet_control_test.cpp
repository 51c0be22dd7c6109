// The owner's control-mode connection against a real tmux: every word sent
// reaches tmux's command parser as the data it is, and answers come back in
// order, an error included.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "harness.h"
#include "tmux/control_client.h"

namespace ktest {
namespace {

using fleet::CommandResult;
using fleet::ControlClient;

// Each test gets its own tmux server with a detached session "c" and a control client attached to
// it. Tests queue commands with Send, then call Until, which drives the connection by hand until a
// callback sets the flag it was given.
class FleetControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
    ASSERT_EQ(tmux_.Run({"new-session", "-d", "-s", "c", "cat"}).status, 0);
    std::string error;
    // The client attaches to the session by name, so the session has to exist first.
    ASSERT_TRUE(client_.Start(tmux_.Socket(), "c", error)) << error;
  }

  // Waits on the connection until `done`, or its end.
  void Until(const bool& done) {
    // `done` is a reference, so a callback run from within the loop can end it. If the connection
    // ends first, the loop stops with `done` still false, and the caller's own checks have to
    // notice.
    while (!done && !client_.Ended()) {
      std::vector<pollfd> fds = {{client_.ReadFd(), POLLIN, 0}};
      // The set is rebuilt each round because POLLOUT may be asked for only while output waits; a
      // writable descriptor would otherwise wake poll at once, over and over.
      if (client_.WantsToWrite()) fds.push_back({client_.WriteFd(), POLLOUT, 0});
      // The 10 seconds limit each wait, not the whole call. A failure here returns from Until
      // only, not from the test.
      ASSERT_GT(poll(fds.data(), fds.size(), 10000), 0) << "tmux did not answer";
      if (fds.size() > 1 && fds[1].revents != 0) client_.OnWritable();
      // Any event counts, not just POLLIN, so a hang-up is also passed to the client.
      if (fds[0].revents != 0) client_.OnReadable();
    }
  }

  // Declared before the client, so it is destroyed after it.
  TmuxServer tmux_;
  ControlClient client_;
};

TEST_F(FleetControlTest, EveryWordReachesTmuxAsData) {
  const std::vector<std::string> words = {"plain",
                                          "#{session_name}",
                                          "#(touch /tmp/kavendo-control-ran)",
                                          "a;",
                                          "; kill-server",
                                          "$HOME",
                                          "~",
                                          "~root",
                                          "{ braces }",
                                          "line\nbreak",
                                          "tab\tcr\r",
                                          "quote\" and 'single'",
                                          "back\\slash",
                                          "%if 1",
                                          "\x7f\x01\x1b[31m",
                                          "\xff\xfe bad",
                                          "caf\xc3\xa9",
                                          ""};
  for (const std::string& word : words) {
    bool done = false;
    CommandResult set, shown;
    client_.Send({"set-option", "-t", "=c:", "@word", word},
                 [&](const CommandResult& r) { set = r; });
    // Only the second answer sets `done`; as answers keep the order of sending, `set` is filled by
    // then.
    client_.Send({"show-options", "-v", "-t", "=c:", "@word"}, [&](const CommandResult& r) {
      shown = r;
      done = true;
    });
    Until(done);
    EXPECT_EQ(set.status, 0) << set.err;
    // tmux shows an option's value with its own escapes; its raw value is
    // read back through the server's other door, a plain command.
    const std::string raw = tmux_.Run({"show-options", "-v", "-t", "=c:", "@word"}).out;
    // tmux ends the printed value with a newline, so "a;" must come back as "a;\n".
    EXPECT_EQ(raw, word + "\n") << "sent " << fleet::ControlQuoted(word);
  }
  // Had "; kill-server" been parsed as a command, the session would be gone; had "#(touch ...)"
  // been run, the file would exist.
  EXPECT_TRUE(tmux_.HasSession("c"));
  EXPECT_NE(access("/tmp/kavendo-control-ran", F_OK), 0);
}

TEST_F(FleetControlTest, AnswersComeInOrderWithErrors) {
  std::vector<CommandResult> answers;
  bool done = false;
  client_.Send({"display-message", "-p", "first"},
               [&](const CommandResult& r) { answers.push_back(r); });
  // The failing command sits in the middle so that the third answer shows an error neither stops
  // nor shifts those after it.
  client_.Send({"no-such-command"}, [&](const CommandResult& r) { answers.push_back(r); });
  client_.Send({"display-message", "-p", "third"}, [&](const CommandResult& r) {
    answers.push_back(r);
    done = true;
  });
  Until(done);
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, 0);
  EXPECT_EQ(answers[0].out, "first\n");
  EXPECT_NE(answers[1].status, 0);
  EXPECT_NE(answers[1].err.find("no-such-command"), std::string::npos) << answers[1].err;
  EXPECT_EQ(answers[2].out, "third\n");
  EXPECT_FALSE(client_.Deadline());
}

}  // namespace
}  // namespace ktest
