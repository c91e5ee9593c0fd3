// Feeds arbitrary bytes through the JSON input helpers: parsing must never crash, and every
// string it yields must be valid UTF-8 that writes back out and parses again. The bytes as a
// key and a string also go through both writers, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_write.h"

namespace {

using mq::json::Value;

void walk(const Value& v, int budget) {
  if (budget <= 0) return;
  if (v.is_object()) {
    for (const auto& [k, item] : v.items()) {
      // Every reader on every key, in both spellings of the lookup.
      int64_t i = 0;
      uint64_t u = 0;
      int32_t i32 = 0;
      double d = 0;
      bool b = false;
      std::string s;
      std::optional<Value> raw;
      std::vector<int64_t> list;
      std::map<std::string, std::string> map;
      (void)mq::json::Read(v, k, i);
      (void)mq::json::Read(v, k, u);
      (void)mq::json::Read(v, k, i32);
      (void)mq::json::Read(v, k, d);
      (void)mq::json::Read(v, k, b);
      (void)mq::json::Read(v, k, s);
      (void)mq::json::Read(v, k, raw);
      (void)mq::json::Read(v, k, list);
      (void)mq::json::Read(v, k, map);
      std::string upper = k;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      if (mq::json::Field(v, upper) == nullptr && !item.is_null()) std::abort();
      walk(item, budget - 1);
    }
  } else if (v.is_array()) {
    for (const Value& item : v) walk(item, budget - 1);
  } else if (v.is_number_float()) {
    (void)mq::json::ClampToInt<int64_t>(v.get<double>());
    (void)mq::json::ClampToInt<uint32_t>(v.get<double>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bytes as the content of a string: broken UTF-8 and escapes get the most exercise.
  {
    auto wrapped = mq::json::Parse("{\"s\":\"" + std::string(text) + "\"}");
    std::string s;
    if (wrapped.ok() && mq::json::Read(*wrapped, "S", s).ok()) {
      try {
        (void)Value(s).dump();  // strict: throws on invalid UTF-8
      } catch (...) {
        std::abort();
      }
    }
  }
  // The streaming writer writes any bytes exactly as the tree's writer does.
  {
    mq::json::Writer w;
    w.BeginObject();
    mq::json::Put(w, text, text);
    w.EndObject();
    mq::json::Out o = mq::json::Out::object();
    mq::json::Put(o, text, text);
    if (std::move(w).Take() != mq::json::Dump(o)) std::abort();
  }
  const int depth = size > 0 && (data[0] & 1) ? 64 : mq::json::kDefaultMaxDepth;
  auto doc = mq::json::Parse(text, mq::json::ParseOptions{depth});
  // Reading in place gives exactly what the cleaning copy with the depth check gives.
  auto cleaned = mq::json::internal::ParseCleaned(text, mq::json::ParseOptions{depth});
  if (doc.ok() != cleaned.ok()) std::abort();
  if (doc.ok() ? *doc != *cleaned : doc.error().Text() != cleaned.error().Text()) std::abort();
  if (!doc.ok()) return 0;
  walk(*doc, 16);
  // Cleaned strings are valid UTF-8: the strict writer accepts them and they read back equal.
  std::string out;
  try {
    out = doc->dump();
  } catch (...) {
    std::abort();
  }
  auto again = mq::json::Parse(out, mq::json::ParseOptions{depth});
  if (!again.ok() || *again != *doc) std::abort();
  return 0;
}
