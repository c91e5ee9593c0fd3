// Fuzz targets of the document parsers splice the fuzzer's bytes into one place of a
// hand-written fixture: random bytes alone almost never make a document that gets past the
// first checks, while a fixture with one value replaced reaches the rules behind them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace mq::core::testdata {

// A fixture document cut at one JSON value: prefix + any JSON text + suffix is the document
// with that value replaced.
struct Splice {
  std::string prefix;
  std::string suffix;

  std::string With(std::string_view value) const {
    std::string doc = prefix;
    doc.append(value);
    doc += suffix;
    return doc;
  }
};

// Reads a fixture from the testdata folder beside the calling target's source (pass
// __FILE__). The fuzz targets are run from their source tree; a missing fixture aborts the
// run rather than fuzzing nothing.
inline std::string ReadFixture(const char* sourceFile, std::string_view name) {
  const auto path = std::filesystem::path(sourceFile).parent_path() / "testdata" / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (ss.str().empty()) std::abort();
  return ss.str();
}

// The cut at a JSON pointer; none when the document has no value there, unless addMissing
// (an added key the parsers ignore keeps the rest of the document whole).
inline std::optional<Splice> SpliceAt(const nlohmann::json& doc, const char* path,
                                      bool addMissing = false) {
  constexpr std::string_view kMarker = "\"@@splice@@\"";
  nlohmann::json edited = doc;
  const nlohmann::json::json_pointer ptr(path);
  if (!addMissing && !edited.contains(ptr)) return std::nullopt;
  edited[ptr] = std::string(kMarker.substr(1, kMarker.size() - 2));
  const std::string dumped = edited.dump();
  const size_t at = dumped.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  return Splice{dumped.substr(0, at), dumped.substr(at + kMarker.size())};
}

}  // namespace mq::core::testdata
