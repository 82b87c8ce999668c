// The answer secret is made once from the Env's random source, private to
// its owner, and read back unchanged at every later start; a file that
// cannot be the secret stops the start rather than being replaced.
#include "veskd/state/answer_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/testing.h"

namespace veskd {
namespace {

// Hands out 0x40, 0x41, ... and counts the calls; or fails, when told to.
class FixedRandomEnv : public platform::EnvWrapper {
 public:
  FixedRandomEnv() : EnvWrapper(platform::Env::Default()) {}
  platform::Status RandomBytes(unsigned char* buf, size_t n) override {
    ++calls;
    if (fail) return platform::Fail("source closed");
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(0x40 + i);
    return {};
  }
  int calls = 0;
  bool fail = false;
};

class AnswerSecretTest : public ::testing::Test {
 protected:
  platform::testing::TempDir dir;
  platform::ViewPtr view = platform::NewBasePathFs(platform::NewOsFs(), dir.Path());
  FixedRandomEnv env;
};

TEST_F(AnswerSecretTest, MadeOnceWithOwnerOnlyModeAndKept) {
  auto made = LoadAnswerSecret(*view, env);
  ASSERT_TRUE(made) << made.error().Text();
  std::string want;
  for (int i = 0; i < 32; ++i) want.push_back(static_cast<char>(0x40 + i));
  EXPECT_EQ(*made, want);

  struct stat st {};
  ASSERT_EQ(::stat((dir / "answer.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(*platform::ReadFile(*view, "answer.secret"), want);
  // Nothing beside it: the temporary file went by rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  env.fail = true;  // a second start must not draw again
  auto again = LoadAnswerSecret(*view, env);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, want);
  EXPECT_EQ(env.calls, 1);
}

TEST_F(AnswerSecretTest, UnusableFileOrSourceFailsWithoutReplacingOrShowingIt) {
  const std::string shortSecret = "SHORTSECRETBYTES";
  dir.Write("answer.secret", shortSecret, 0600);
  auto loaded = LoadAnswerSecret(*view, env);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Text().find("answer.secret"), std::string::npos);
  EXPECT_EQ(loaded.error().Text().find(shortSecret), std::string::npos);
  EXPECT_EQ(*platform::ReadFile(*view, "answer.secret"), shortSecret);
  EXPECT_EQ(env.calls, 0);

  std::filesystem::remove(dir / "answer.secret");
  std::filesystem::create_directory(dir / "answer.secret");
  EXPECT_FALSE(LoadAnswerSecret(*view, env));

  std::filesystem::remove(dir / "answer.secret");
  env.fail = true;
  auto drawn = LoadAnswerSecret(*view, env);
  ASSERT_FALSE(drawn);
  EXPECT_NE(drawn.error().Text().find("source closed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "answer.secret"));
}

TEST_F(AnswerSecretTest, WarnsWhenOthersMayReadIt) {
  dir.Write("answer.secret", std::string(32, 's'), 0644);
  platform::testing::LogCapture log;
  auto loaded = LoadAnswerSecret(*view, env);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(*loaded, std::string(32, 's'));
  EXPECT_NE(log.Text().find("answer.secret: readable by others than its owner (mode 0644); "
                            "chmod 600 it"),
            std::string::npos)
      << log.Text();
}

}  // namespace
}  // namespace veskd
