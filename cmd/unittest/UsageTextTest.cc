/*
 * Checks the usage and help texts against the texts in ExpectedTexts.h. The program name passed to
 * UsageText appears after "Usage:\n" exactly as given, the help is five fixed messages in order,
 * and PrintUsage returns -1.
 */
#include "cmd/UsageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectedTexts.h"

namespace {

TEST(UsageTextTest, NamesTheProgramAtTheStartOfItsSecondLine) {
  EXPECT_EQ(cmdtest::ExpectedUsage("cvncmd"), UsageText("cvncmd"));
  EXPECT_EQ(cmdtest::ExpectedUsage("/usr/local/bin/cvncmd"), UsageText("/usr/local/bin/cvncmd"));
  EXPECT_EQ(0u, UsageText("cvncmd").find("Usage:\ncvncmd --ip"));
}

TEST(UsageTextTest, HelpIsFiveMessagesInOrder) {
  const std::vector<std::string> messages = HelpMessages();
  ASSERT_EQ(5u, messages.size());
  EXPECT_EQ("\nCorvane Command Tool Help - version 4.14.0.40-01\n\n", messages[0]);
  EXPECT_EQ(cmdtest::kExpectedHelpDescription, messages[1]);
  EXPECT_EQ(cmdtest::ExpectedUsage(""), messages[2]);
  // With an empty program name the usage line starts with the space that precedes "--ip".
  EXPECT_EQ(0u, messages[2].find("Usage:\n --ip"));
  EXPECT_EQ("\n", messages[3]);
  EXPECT_EQ(cmdtest::kExpectedHelpOptions, messages[4]);
}

TEST(UsageTextTest, PrintUsageAnswersTheRefusalExitCode) { EXPECT_EQ(-1, PrintUsage("cvncmd")); }

}  // namespace
