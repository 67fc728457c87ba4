// Shell completion for bash, zsh and fish: what each offers after the options that take a value,
// run in the shells themselves, and where cmake --install puts the three files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/posix/pty_session.h"
#include "support/same_bytes.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

const std::string completions = std::string(TYPESTIK_SOURCE_DIR) + "/completions/";

// What `command` writes on standard output, run by sh in `folder`.
std::string Output(const std::string& command, const std::string& folder) {
  const std::string line = "cd '" + folder + "' && " + command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

bool Installed(const std::string& shell) {
  return Output("command -v " + shell + " >/dev/null && echo yes", "/") == "yes\n";
}

// The words of each line, sorted: the shells list their candidates in orders of their own.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) words.push_back(line.substr(0, line.find('\t')));
  }
  std::sort(words.begin(), words.end());
  return words;
}

// A folder with catalogs in either case, another file, and a folder with a catalog in it.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("MESSIER.ORV", "");
    dir.Write("ngc.orv", "");
    dir.Write("notes.txt", "");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    dir.Write("sub/M31.ORV", "");
  }
  ScratchDirectory dir;
};

struct Case {
  std::string line;  // what is typed before Tab
  std::vector<std::string> offered;
};

// The catalogs without .ORV, folders, and - for standard input; the twelve letters; files and -
// for the output; the options.
const std::vector<Case> cases = {
    {"typestik -c ", {"-", "MESSIER", "ngc", "sub/"}},
    {"typestik -c M", {"MESSIER"}},
    {"typestik --catalog=s", {"sub/"}},
    {"typestik --catalog sub/", {"sub/M31"}},
    {"typestik -l ", {"D", "F", "G", "L", "M", "N", "O", "P", "Q", "R", "S", "T"}},
    {"typestik -o n", {"ngc.orv", "notes.txt"}},
    {"typestik --pro", {"--progress"}},
    {"typestik --c", {"--catalog"}},
};

TEST_F(CompletionTest, Bash) {
  for (const Case& c : cases) {
    // The line split as bash splits it for completion ("=" a word of its own).
    std::string words = "typestik";
    std::string rest = c.line.substr(std::string("typestik ").size());
    const std::size_t equals = rest.find('=');
    std::string quoted;
    std::istringstream split(equals == std::string::npos ? rest : rest.substr(0, equals));
    for (std::string word; split >> word;) quoted += " '" + word + "'";
    if (equals != std::string::npos) {
      quoted += " '=' '" + rest.substr(equals + 1) + "'";
    } else if (rest.empty() || rest.back() == ' ') {
      quoted += " ''";
    }
    const std::string script =
        "source '" + completions + "typestik.bash'; COMP_WORDS=(typestik" + quoted +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _typestik; "
        "for w in \"${COMPREPLY[@]}\"; do [[ -d $w ]] && w=$w/; echo \"$w\"; done";
    const std::string out = Output("bash -c '" + [&] {
      std::string escaped;
      for (char ch : script) escaped += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      return escaped;
    }() + "'", dir.path());
    EXPECT_EQ(Words(out), c.offered) << c.line << "\n" << out;
  }
}

TEST_F(CompletionTest, Fish) {
  if (!Installed("fish")) GTEST_SKIP() << "fish is not installed";
  for (const Case& c : cases) {
    const std::string out = Output("fish -N -c 'source " + completions +
                                       "typestik.fish; complete -C \"" + c.line + "\"'",
                                   dir.path());
    std::vector<std::string> offered = Words(out);
    // fish gives the whole token after "=".
    for (std::string& word : offered) {
      if (word.starts_with("--catalog=")) word.erase(0, 10);
    }
    EXPECT_EQ(offered, c.offered) << c.line << "\n" << out;
  }
}

// zsh as a user meets it, in tmux: completion started, the line typed, Tab twice to list.
TEST_F(CompletionTest, Zsh) {
  if (!Installed("zsh") || !Installed("tmux")) GTEST_SKIP() << "zsh or tmux is not installed";
  const std::string session = "typestik-zsh-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + session + " ";
  ASSERT_EQ(system((tmux + "new -d -x 120 -y 30 -c '" + dir.path().string() + "' 'zsh -f'").c_str()), 0);
  Output(tmux + "send-keys 'fpath=(" + completions +
             " $fpath); autoload -U compinit; compinit -u; zstyle :completion:* list-rows-first yes' Enter",
         "/");
  const auto capture = [&](const std::string& keys, const std::string& expected) {
    Output(tmux + "send-keys C-u C-l", "/");
    // Cleared: the prompt alone on the screen, nothing typed after it.
    EXPECT_TRUE(WaitFor("a cleared screen", [&] {
      std::istringstream rows(Output(tmux + "capture-pane -p", "/"));
      std::vector<std::string> shown;
      for (std::string row; std::getline(rows, row);) {
        if (row.find_first_not_of(' ') != std::string::npos) shown.push_back(row);
      }
      return shown.size() == 1 && shown[0].find("fpath") == std::string::npos &&
             shown[0].find("typestik") == std::string::npos;
    }));
    Output(tmux + "send-keys '" + keys + "' Tab Tab", "/");
    std::string screen;
    EXPECT_TRUE(WaitFor("\"" + expected + "\" offered", [&] {
      screen = Output(tmux + "capture-pane -p", "/");
      return screen.find(expected) != std::string::npos;
    }, 5s));
    return screen;
  };
  std::string screen = capture("typestik -c ", "MESSIER");
  EXPECT_CONTAINS(screen, "MESSIER");
  EXPECT_CONTAINS(screen, "ngc");
  EXPECT_CONTAINS(screen, "sub/");
  EXPECT_LACKS(screen, "notes.txt");
  EXPECT_LACKS(screen, "MESSIER.ORV");
  screen = capture("typestik --catalog=sub/", "sub/M31");
  EXPECT_CONTAINS(screen, "typestik --catalog=sub/M31");
  screen = capture("typestik -l ", "Q");
  EXPECT_CONTAINS(screen, "F  G  L  M  N  O  P  Q  R  S  T");
  Output(tmux + "kill-server", "/");
}

// cmake --install puts each file where its shell looks: under /usr as the Debian package has them,
// elsewhere (/usr/local) in the folder zsh keeps for local functions.
TEST(CompletionInstallTest, EachShellsFileInItsPlace) {
  // The build's list of what was installed belongs to a real install, if any: kept as it was.
  const std::string manifest = std::string(TYPESTIK_BUILD_DIR) + "/install_manifest.txt";
  const std::string kept = manifest + ".kept-by-test";
  const bool hadManifest = std::rename(manifest.c_str(), kept.c_str()) == 0;
  struct Restore {
    ~Restore() {
      std::remove(manifest.c_str());
      if (hadManifest) std::rename(kept.c_str(), manifest.c_str());
    }
    const std::string& manifest;
    const std::string& kept;
    bool hadManifest;
  } restore{manifest, kept, hadManifest};
  ScratchDirectory prefix;
  for (const std::string& root : {prefix.File("usr"), prefix.File("opt/local")}) {
    const std::string out =
        Output("cmake --install '" + std::string(TYPESTIK_BUILD_DIR) + "' --prefix '" + root + "'", "/");
    const std::string zsh = root.ends_with("usr") ? "vendor-completions" : "site-functions";
    for (const std::string& file : std::vector<std::string>{"/share/bash-completion/completions/typestik",
                                   "/share/fish/vendor_completions.d/typestik.fish",
                                   "/share/zsh/" + zsh + "/_typestik"}) {
      struct stat st;
      EXPECT_EQ(stat((root + file).c_str(), &st), 0) << root + file << "\n" << out;
    }
  }
}

}  // namespace
}  // namespace typestik::testing
