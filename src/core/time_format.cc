/*
 * Turns wall times into text in one function and stores them under a key in a built object or a
 * streamed record. The optional overloads only decide the empty case and pass a present value on
 * to the plain one.
 */
#include "core/time_format.h"

#include "base/times.h"

namespace mq::core {

std::string FormatTime(WallTime t) { return FormatRFC3339(t); }

void PutTime(json::Out& o, std::string_view key, WallTime t) {
  o[std::string(key)] = FormatTime(t);
}

void PutTime(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) {
    PutTime(o, key, *t);
  } else {
    // Assigning null creates the key, which sets this apart from PutTimeOmitEmpty.
    o[std::string(key)] = nullptr;
  }
}

void PutTimeOmitEmpty(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) PutTime(o, key, *t);
}

void PutTime(json::Writer& w, std::string_view key, WallTime t) {
  w.Key(key);
  w.String(FormatTime(t));
}

void PutTime(json::Writer& w, std::string_view key, const std::optional<WallTime>& t) {
  if (t) {
    PutTime(w, key, *t);
  } else {
    w.Key(key);
    w.Null();
  }
}

void PutTimeOmitEmpty(json::Writer& w, std::string_view key, const std::optional<WallTime>& t) {
  if (t) PutTime(w, key, *t);
}

}  // namespace mq::core
