// What the program's publisher thread does with every published snapshot before a page can
// take it: the JSON text (ToJsonText) and its cut into a skeleton and parts (PartStore::Split).
//
// The snapshots are a sequence of consecutive publications of a loaded game, as the engine
// makes them in bursts: each one moves the generation and the time, and changes one member of
// one player (its scouting report, its history, its profile, or only a flag of the row), so
// nearly every part is the text of the snapshot before. Argument 1 adds the review of the last
// game, which doubles the record (about 1.1 MB against 0.55 MB). The allocator is tuned as the
// program tunes it (mq::TuneAllocator), so large buffers are mapped and unmapped as there.
//
//   mq_snapshot_items_bench [benchmark flags]
//   mq_snapshot_items_bench --replay=N [--review] [--kept]   N publications, for callgrind
//   (--kept: into one buffer kept between them):
//     valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*replayPublications*' ...
//   mq_snapshot_items_bench --digest                 a digest of every text, skeleton and part
//                                                    made, to check that a change kept the bytes
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/memory.h"
#include "bench_support.h"
#include "core/sgp_parser.h"
#include "loaded_snapshot.h"
#include "platform/page_parts.h"

namespace {

using mq::core::Participant;
using mq::core::Snapshot;

constexpr size_t kPartFrom = 2 << 10;  // as the shell cuts them
constexpr int kSteps = 80;             // twice every change: the sequence ends where it began

// The second form of a player's changing members; the first is the loaded one.
struct Variant {
  std::shared_ptr<const mq::core::ScoutReport> scout;
  std::shared_ptr<const mq::core::Profile> profile;
  std::vector<mq::core::Match> history;
};

Variant variantOf(const Participant& p) {
  Variant v;
  auto scout = std::make_shared<mq::core::ScoutReport>(*p.scout);
  scout->fetchedAt += std::chrono::minutes(1);
  scout->read -= 1;
  v.scout = scout;
  auto profile = std::make_shared<mq::core::Profile>(*p.profile);
  profile->level = profile->level.value_or(0) + 1;
  v.profile = profile;
  v.history.assign(p.history.begin() + 1, p.history.end());
  return v;
}

std::shared_ptr<const mq::core::MatchReview> reviewOf(const Snapshot& s) {
  const mq::testing::SimWorld world(7);
  auto review = std::make_shared<mq::core::MatchReview>();
  review->modelVersion = 1;
  review->connectionId = s.connectionId;
  review->region = "NA1";
  review->selfKey = s.selfKey;
  review->queueId = s.queueId;
  review->scoutQueue = s.queueId;
  review->capturedAt = mq::bench::kWorldNow;
  review->state = "ready";
  review->participants = s.participants;
  const std::string& self = s.participants[0].puuid;
  const int64_t gameId = world.GamesOf(self).front();
  review->gameId = gameId;
  mq::Result<mq::core::MatchDetail> detail = mq::core::ParseSGPMatchDetail(
      world.SGPDetails(gameId), gameId, self, world.platform(), mq::bench::kWorldNow);
  if (detail.ok()) review->result = *detail;
  return review;
}

// The consecutive snapshots of one run and their texts.
struct Sequence {
  std::vector<Snapshot> snapshots;
  std::vector<std::string> texts;
  size_t bytes = 0;  // of all texts
};

Sequence makeSequence(bool withReview) {
  Sequence seq;
  Snapshot s = mq::bench::LoadedSnapshot();
  if (withReview) s.review = reviewOf(s);
  std::vector<Variant> second;
  std::vector<Participant> first = s.participants;
  for (const Participant& p : s.participants) second.push_back(variantOf(p));
  std::vector<int> flips(s.participants.size() * 4, 0);
  for (int k = 0; k < kSteps; ++k) {
    const size_t player = size_t(k) % s.participants.size();
    const int kind = (k / int(s.participants.size())) % 4;
    int& flip = flips[player * 4 + size_t(kind)];
    flip ^= 1;
    Participant& p = s.participants[player];
    const Participant& a = first[player];
    const Variant& b = second[player];
    switch (kind) {
      case 0:
        p.scout = flip ? b.scout : a.scout;
        break;
      case 1:
        p.history = flip ? b.history : a.history;
        p.historyMeta.returned = int(p.history.size());
        break;
      case 2:
        p.profile = flip ? b.profile : a.profile;
        break;
      default:
        p.stale = flip != 0;
        break;
    }
    s.generation = uint64_t(k) + 1;
    s.updatedAt = mq::bench::kWorldNow + std::chrono::seconds(k);
    seq.snapshots.push_back(s);
    seq.texts.push_back(mq::core::ToJsonText(s));
    seq.bytes += seq.texts.back().size();
  }
  return seq;
}

const Sequence& sequence(bool withReview) {
  static const Sequence without = makeSequence(false);
  if (!withReview) return without;
  static const Sequence with = makeSequence(true);
  return with;
}

int64_t newParts = 0;  // parts the store had to pack: their text was not in the record before

mq::platform::PartStore newStore() {
  return mq::platform::PartStore(kPartFrom, [](const std::string&) {
    ++newParts;
    return std::shared_ptr<const std::string>();
  });
}

// Page faults of this thread so far: on a virtual machine each costs microseconds, and a large
// buffer is mapped afresh for every publication (the allocator maps blocks from 128 KiB on).
int64_t faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

void perPublication(benchmark::State& state, const Sequence& seq, int64_t faultsBefore) {
  state.counters["bytes"] = double(seq.bytes) / double(seq.texts.size());
  state.counters["new_parts"] =
      benchmark::Counter(double(newParts), benchmark::Counter::kAvgIterations);
  state.counters["faults"] =
      benchmark::Counter(double(faults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

// Runs `step` once per iteration on the sequence's publications in turn (the snapshot and its
// text by index) and reports the figures per publication.
template <class Step>
void overPublications(benchmark::State& state, Step step) {
  const Sequence& seq = sequence(state.range(0) != 0);
  size_t k = 0;
  newParts = 0;
  const int64_t before = faults();
  for (auto _ : state) {
    step(seq, k);
    k = (k + 1) % seq.snapshots.size();
  }
  perPublication(state, seq, before);
}

void BM_ToJsonText(benchmark::State& state) {
  overPublications(state, [](const Sequence& seq, size_t k) {
    benchmark::DoNotOptimize(mq::core::ToJsonText(seq.snapshots[k]));
  });
}
BENCHMARK(BM_ToJsonText)->Arg(0)->Arg(1);

void BM_Split(benchmark::State& state) {
  mq::platform::PartStore store = newStore();
  overPublications(state, [&](const Sequence& seq, size_t k) {
    benchmark::DoNotOptimize(store.Split(seq.texts[k]));
  });
}
BENCHMARK(BM_Split)->Arg(0)->Arg(1);

// One publication as the publisher thread made it before: the text, then its split, then both
// freed.
std::optional<mq::platform::SplitText> publish(mq::platform::PartStore& store, const Snapshot& s) {
  const std::string text = mq::core::ToJsonText(s);
  return store.Split(text);
}

void BM_Publication(benchmark::State& state) {
  mq::platform::PartStore store = newStore();
  overPublications(state, [&](const Sequence& seq, size_t k) {
    benchmark::DoNotOptimize(publish(store, seq.snapshots[k]));
  });
}
BENCHMARK(BM_Publication)->Arg(0)->Arg(1);

// The same with the text written into one buffer kept from publication to publication, and
// split from there, as the program's publisher does.
void BM_PublicationKeptBuffer(benchmark::State& state) {
  mq::platform::PartStore store = newStore();
  std::string kept;
  overPublications(state, [&](const Sequence& seq, size_t k) {
    mq::core::ToJsonText(seq.snapshots[k], kept);
    benchmark::DoNotOptimize(store.Split(kept));
  });
}
BENCHMARK(BM_PublicationKeptBuffer)->Arg(0)->Arg(1);

__attribute__((noinline)) size_t replayPublications(const Sequence& seq, int n, bool kept) {
  mq::platform::PartStore store = newStore();
  std::string buffer;
  size_t parts = 0;
  for (int i = 0; i < n; ++i) {
    const Snapshot& s = seq.snapshots[size_t(i) % seq.snapshots.size()];
    std::optional<mq::platform::SplitText> split;
    if (kept) {
      mq::core::ToJsonText(s, buffer);
      split = store.Split(buffer);
    } else {
      split = publish(store, s);
    }
    if (split) parts += split->parts.size();
  }
  return parts;
}

// Every text, skeleton, part id and part body of the sequence, run twice through one store.
std::string digest(const Sequence& seq) {
  mq::platform::PartStore store = newStore();
  std::string all;
  for (int round = 0; round < 2; ++round) {
    for (const Snapshot& s : seq.snapshots) {
      const std::string text = mq::core::ToJsonText(s);
      all += mq::Sha256Hex(text);
      std::optional<mq::platform::SplitText> split = store.Split(text);
      if (!split) {
        all += "whole";
        continue;
      }
      all += mq::Sha256Hex(split->skeleton);
      for (const mq::platform::PagePart& p : split->parts) {
        all += p.id + p.path + mq::Sha256Hex(*p.body);
      }
    }
  }
  return mq::Sha256Hex(all);
}

}  // namespace

int main(int argc, char** argv) {
  mq::TuneAllocator();
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first.starts_with("--replay=")) {
    const int n = std::atoi(argv[1] + 9);
    bool review = false;
    bool kept = false;
    for (int i = 2; i < argc; ++i) {
      review = review || std::string_view(argv[i]) == "--review";
      kept = kept || std::string_view(argv[i]) == "--kept";
    }
    const Sequence& seq = sequence(review);
    std::printf("%d publications of %zu bytes on average: %zu parts\n", n,
                seq.bytes / seq.texts.size(), replayPublications(seq, n, kept));
    return 0;
  }
  if (first == "--digest") {
    std::printf("without review %s\nwith review    %s\n", digest(sequence(false)).c_str(),
                digest(sequence(true)).c_str());
    return 0;
  }
  mq::bench::TimesReporter reporter;
  return mq::bench::RunBenchmarks(argc, argv, reporter) ? 0 : 1;
}
