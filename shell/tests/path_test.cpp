/*
 * Checks path handling as pure text work, comparing fixed inputs with exact expected strings. The
 * path functions are called directly, while the commands go through run, which supplies a made-up
 * working directory and a single base directory, so expected answers name no real directory of the
 * machine.
 */
#include <gtest/gtest.h>

#include "path.hpp"

namespace {

using namespace shell::detail;
using shell::Json;

TEST(PathRules, Normalize) {
    // A ".." at the root is dropped, but leading ones in a relative path stay: in "../a/../../b"
    // the second ".." cancels "a", leaving "../../b". A trailing slash survives.
    struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", "."},         {"/", "/"},           {"a//b/./c", "a/b/c"}, {"/a/b/../c", "/a/c"},
        {"/../x", "/x"},   {"../a/../../b", "../../b"}, {"a/", "a/"}, {"./", "./"}, {"a/..", "."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(path_normalize(r.in), r.out);
    }
}

TEST(PathRules, DirnameBasenameExtname) {
    // A trailing slash is ignored here, and a leading dot starts no extension.
    struct {
        const char* in;
        const char* dir;
        const char* base;
        const char* ext;
    } rows[] = {
        {"/a/b/c.txt", "/a/b", "c.txt", ".txt"}, {"/a/b/", "/a", "b", ""},   {"c", ".", "c", ""},
        {"/", "/", "", ""},                        {".bashrc", ".", ".bashrc", ""}, {"a/b.tar.gz", "a", "b.tar.gz", ".gz"},
        {"/x", "/", "x", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(path_dirname(r.in), r.dir);
        EXPECT_EQ(path_basename(r.in), r.base);
        EXPECT_EQ(path_extname(r.in), r.ext);
    }
    EXPECT_EQ(path_basename("/a/c.txt", ".txt"), "c");
    EXPECT_EQ(path_basename("/a/.txt", ".txt"), ".txt");  // never strips the whole name
}

TEST(PathRules, JoinAndResolve) {
    EXPECT_EQ(path_join({"/a", "b", "../c"}), "/a/c");
    EXPECT_EQ(path_join({"", ""}), ".");
    EXPECT_EQ(path_resolve({"a", "b"}, "/cwd"), "/cwd/a/b");
    // "/abs" discards everything before it, and the trailing slash goes, unlike in path_normalize.
    EXPECT_EQ(path_resolve({"a", "/abs", "b/"}, "/cwd"), "/abs/b");
    EXPECT_EQ(path_resolve({}, "/cwd"), "/cwd");
}

// Folds two layers into one Result: an empty answer means no such command, otherwise the command's
// own value or error is passed on.
shell::Result<Json> run(std::string_view command, const char* args_json) {
    PathEnv env;
    env.cwd = "/work";
    env.base_directory = [](std::string_view name) -> std::optional<std::string> {
        if (name == "home") return std::string("/home/u");
        return std::nullopt;
    };
    shell::Payload payload = shell::Payload::from_json(Json::parse(args_json));
    auto answer = run_path_command(command, shell::Args("plugin:path|" + std::string(command), payload), env);
    if (!answer) return std::unexpected(std::string("unknown command"));
    return *answer;
}

TEST(PathPlugin, Commands) {
    EXPECT_EQ(run("join", R"({"paths":["/a","b"]})").value(), "/a/b");
    EXPECT_EQ(run("resolve", R"({"paths":["x"]})").value(), "/work/x");
    EXPECT_EQ(run("is_absolute", R"({"path":"/a"})").value(), true);
    EXPECT_EQ(run("basename", R"({"path":"/a/b.js","ext":".js"})").value(), "b");
    EXPECT_EQ(run("resolve_directory", R"({"directory":"home","path":"docs"})").value(), "/home/u/docs");
    EXPECT_FALSE(run("resolve_directory", R"({"directory":"moon"})").has_value());
    // The path must be relative to the base, so "/etc" is an error rather than a replacement for
    // "/home/u".
    EXPECT_FALSE(run("resolve_directory", R"({"directory":"home","path":"/etc"})").has_value());
    // One element that is not a text fails the whole call.
    EXPECT_FALSE(run("join", R"({"paths":["a",3]})").has_value());
    EXPECT_FALSE(run("dirname", R"({})").has_value());
    EXPECT_EQ(run("nope", "{}").error(), "unknown command");
}

}  // namespace
