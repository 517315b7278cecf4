// The update commands' file work, in a temporary TMPDIR.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update.hpp"

namespace rix {
namespace {

namespace fs = std::filesystem;

class UpdateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rix-update-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr)
            old_tmpdir_ = old;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override
    {
        if (old_tmpdir_)
            setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(tmp_);
    }
    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path tmp_;
    std::optional<std::string> old_tmpdir_;
    UpdateSlot slot_;
};

TEST_F(UpdateFiles, BeginCreatesTheCleanedFileEmpty)
{
    auto path = update_begin(slot_, "C:\\Users\\me\\Downloads\\Setup 2.0.EXE", 10);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (tmp_ / "tolva-update" / "Setup2.0.EXE").string());
    EXPECT_TRUE(fs::exists(*path));
    EXPECT_EQ(fs::file_size(*path), 0u);

    // A second begin with the same name empties the file again.
    ASSERT_TRUE(update_chunk(nullptr, slot_, "aGk="));
    ASSERT_TRUE(update_begin(slot_, "Setup2.0.EXE", 0));
    EXPECT_EQ(fs::file_size(*path), 0u);
}

TEST_F(UpdateFiles, BeginRefusesBadNamesAndKinds)
{
    EXPECT_EQ(update_begin(slot_, "....", 0).error(), "bad installer name");
    EXPECT_EQ(update_begin(slot_, std::string(126, 'a') + ".deb", 0).error(), "bad installer name");
    EXPECT_EQ(update_begin(slot_, "..exe", 0).error(), "unsupported installer kind");
    EXPECT_EQ(update_begin(slot_, "a.tar.gz", 0).error(), "unsupported installer kind");
    EXPECT_FALSE(fs::exists(tmp_ / "tolva-update" / "a.tar.gz"));
    EXPECT_TRUE(update_begin(slot_, std::string(124, 'a') + ".deb", 0));
}

TEST_F(UpdateFiles, ChunksAppendAndCount)
{
    EXPECT_EQ(update_chunk(nullptr, slot_, "aGk=").error(), "no download in progress");
    auto path = update_begin(slot_, "x.deb", 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(update_chunk(nullptr, slot_, "aGk="), 2u);
    EXPECT_EQ(update_chunk(nullptr, slot_, "a"), 2u);  // decodes to nothing
    EXPECT_EQ(update_chunk(nullptr, slot_, "aG-k").error(), "bad base64");
    EXPECT_EQ(update_chunk(nullptr, slot_, "IQ"), 3u);
    EXPECT_EQ(contents(*path), "hi!");
}

TEST_F(UpdateFiles, NewBeginReplacesThePendingDownload)
{
    auto first = update_begin(slot_, "a.deb", 0);
    ASSERT_TRUE(update_chunk(nullptr, slot_, "aGk="));
    auto second = update_begin(slot_, "b.deb", 0);
    EXPECT_EQ(update_chunk(nullptr, slot_, "aGk="), 2u);
    EXPECT_EQ(contents(*first), "hi");
    EXPECT_EQ(contents(*second), "hi");
}

TEST_F(UpdateFiles, DeletedFileGivesTheSystemErrorAndKeepsTheCount)
{
    auto path = update_begin(slot_, "x.AppImage", 4);
    ASSERT_TRUE(update_chunk(nullptr, slot_, "aGk="));
    fs::remove(*path);
    auto chunk = update_chunk(nullptr, slot_, "aGk=");
    ASSERT_FALSE(chunk);
    EXPECT_NE(chunk.error().find("No such file or directory"), std::string::npos) << chunk.error();
    // The file is not created again by a chunk.
    EXPECT_FALSE(fs::exists(*path));
}

TEST_F(UpdateFiles, PlantedLinkIsNotFollowed)
{
    fs::create_directories(tmp_ / "tolva-update");
    fs::path target = tmp_ / "elsewhere";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, tmp_ / "tolva-update" / "x.deb");
    EXPECT_FALSE(update_begin(slot_, "x.deb", 0));
    EXPECT_EQ(contents(target), "keep");
}

TEST_F(UpdateFiles, PoisonedSlotAnswersEveryCommand)
{
    slot_.poison();
    EXPECT_EQ(update_begin(slot_, "x.deb", 0).error(), "state poisoned");
    EXPECT_EQ(update_chunk(nullptr, slot_, "aGk=").error(), "state poisoned");
}

}  // namespace
}  // namespace rix
