// The scores the analysis attaches to matches and players: the per-match performance score
// (MatchPerformance with its PerformanceMetric entries) and the graded per-queue analysis
// (PlayerAnalysis). Computed elsewhere in this component; here are the records and their
// JSON form.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"

namespace mq::core {

inline constexpr int kPerformanceVersion = 1;
inline constexpr int kPlayerAnalysisVersion = 1;

struct PerformanceMetric {
  std::string key;
  double score = 0;  // 0..10
  int games = 0;

  bool operator==(const PerformanceMetric&) const = default;
};

struct MatchPerformance {
  int version = kPerformanceVersion;
  double score = 0;     // 0..10, unrounded
  std::string basis;    // "position" or "class"
  std::vector<PerformanceMetric> metrics;

  bool operator==(const MatchPerformance&) const = default;
};

struct PlayerAnalysis {
  int version = kPlayerAnalysisVersion;
  std::string state = "insufficient";  // "insufficient" or "ready"
  std::string grade;                   // "S".."D"; empty while insufficient
  std::optional<double> score;         // one decimal; absent while insufficient
  int games = 0;
  int scoredGames = 0;
  int comparedGames = 0;
  std::string basis = "basic";  // "basic", "mixed", "comparative" or "placement"
  bool provisional = true;
  std::string confidence = "low";  // "low", "medium" or "high"
  std::vector<PerformanceMetric> metrics;

  bool operator==(const PlayerAnalysis&) const = default;
};

json::Out ToJson(const PerformanceMetric& m);
json::Out ToJson(const MatchPerformance& p);
json::Out ToJson(const PlayerAnalysis& a);

// The same text as json::Dump(ToJson(v)), streamed without building the tree.
void WriteJson(json::Writer& w, const PerformanceMetric& v);
void WriteJson(json::Writer& w, const MatchPerformance& v);
void WriteJson(json::Writer& w, const PlayerAnalysis& v);

}  // namespace mq::core
