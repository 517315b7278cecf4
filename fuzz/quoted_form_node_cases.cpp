// Writes a script to standard output that a script engine runs to read
// back the quoted form of every file in the given corpus directories: each
// literal, compiled in strict mode, must give the file's text as the
// engine decodes UTF-8 (each ill-formed subsequence as U+FFFD).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "weburl/unicode.hpp"

namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::cerr << argv[i] << ": " << error.message() << "\n";
      return 2;
    }
  }
  std::sort(files.begin(), files.end());

  std::cout << "'use strict';\nconst cases = [\n";
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Hex on both sides, so that the script file itself is plain ASCII and
    // the literal reaches the compiler exactly as the quoted form wrote it.
    std::cout << "  ['" << hex(weburl::quoted_form(text)) << "', '" << hex(text) << "', '"
              << hex(file.filename().string()) << "'],\n";
  }
  std::cout << R"(];
let failed = 0;
for (const [literal, input, name] of cases) {
  const source = Buffer.from(literal, 'hex').toString('utf8');
  const want = Buffer.from(input, 'hex').toString('utf8');
  let got;
  try {
    const values = new Function("'use strict'; return [" + source + "\n];")();
    got = values.length === 1 ? values[0] : undefined;
  } catch (error) {
    got = error;
  }
  if (got !== want) {
    ++failed;
    console.log('FAIL ' + Buffer.from(name, 'hex').toString() + ': ' + JSON.stringify(source) +
                ' gave ' + (typeof got === 'string' ? JSON.stringify(got) : String(got)));
  }
}
console.log((cases.length - failed) + ' passed, ' + failed + ' failed');
process.exit(failed === 0 && cases.length > 0 ? 0 : 1);
)";
  return 0;
}
