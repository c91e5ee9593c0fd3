// SharedFlight<Key, T, Tag>: callers asking for the same key at the same time share one load.
//
// The first caller of a key starts a flight: its load runs on a task of its own, under a
// context detached from the caller (it keeps the caller's values, such as a span id, but not
// its cancellation or deadline) with the flight's own time limit. Later callers of the key join
// the flight. Every caller waits under its own context and may leave when it ends; the load
// goes on while anyone waits and is cancelled when its last waiter leaves. A finished flight is
// forgotten at once (nothing is cached): the next call of its key starts a new load. Reset
// forgets every flight and cancels their loads; callers already waiting get whatever their
// cancelled loads return.
//
// The leader gives each flight a Tag that joiners can read before they wait (for instance
// whether a user or an automatic request leads it), through the two-step Join / Ticket::Wait.
//
// Destroying a SharedFlight cancels its loads and waits for their tasks, so declare it after
// the objects its loads use.
//
// Thread-safety: every member is safe from any thread. The load function runs on the flight's
// own thread and must end soon after its context is cancelled.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/channels.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"

namespace mq {

template <class Key, class T, class Tag = std::monostate>
class SharedFlight {
 public:
  using LoadFn = std::function<Result<T>(const Context&)>;

  // `loadLimit`: the time limit of every load; zero or less means none.
  explicit SharedFlight(Duration loadLimit) : loadLimit_(loadLimit) {}
  ~SharedFlight() {
    Reset();
    tasks_.Shutdown();
  }
  SharedFlight(const SharedFlight&) = delete;
  SharedFlight& operator=(const SharedFlight&) = delete;

 private:
  struct Flight {
    Tag tag;
    CancelFunc cancel;                // guarded by the SharedFlight's mu_
    int users = 0;                    // guarded by the SharedFlight's mu_
    std::optional<Result<T>> result;  // written once, before done
    bool done = false;                // guarded by doneMu
    std::mutex doneMu;
    std::condition_variable doneCv;
  };

 public:
  // One caller's place in a flight. Leaving (Wait's return or destruction) is what may end the
  // load, so a Ticket is held only while its caller waits.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          key_(std::move(other.key_)),
          flight_(std::move(other.flight_)),
          leader_(other.leader_) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() { leave(); }

    // True when this call started the flight.
    bool leader() const { return leader_; }
    // The tag the flight's leader gave.
    const Tag& tag() const { return flight_->tag; }

    // Waits for the load's result, or returns the context's own error when `ctx` ends first.
    // Leaves the flight either way; a second Wait returns the context's error or Canceled().
    Result<T> Wait(const Context& ctx) {
      if (!owner_) return ctx.Err() ? ctx.Err() : Canceled();
      bool finished;
      {
        std::unique_lock lk(flight_->doneMu);
        finished = WaitUntil(ctx, lk, flight_->doneCv, [&] { return flight_->done; });
      }
      leave();
      if (!finished) return ctx.Err();
      return *flight_->result;
    }

   private:
    friend class SharedFlight;
    Ticket(SharedFlight* owner, Key key, std::shared_ptr<Flight> flight, bool leader)
        : owner_(owner), key_(std::move(key)), flight_(std::move(flight)), leader_(leader) {}
    void leave() {
      if (auto* o = std::exchange(owner_, nullptr)) o->leave(key_, flight_);
    }

    SharedFlight* owner_;
    Key key_;
    std::shared_ptr<Flight> flight_;
    bool leader_;
  };

  // Starts the flight of `key` with `load` and `tag`, or joins the running one (then `load`
  // and `tag` are not used). The leader's context gives the load its values.
  Ticket Join(const Context& ctx, const Key& key, LoadFn load, Tag tag = Tag{}) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
      std::lock_guard lk(mu_);
      auto it = flights_.find(key);
      if (it != flights_.end()) {
        flight = it->second;
      } else {
        flight = std::make_shared<Flight>();
        flight->tag = std::move(tag);
        flights_.emplace(key, flight);
        leader = true;
      }
      ++flight->users;
    }
    if (leader) start(ctx, key, flight, std::move(load));
    return Ticket(this, key, std::move(flight), leader);
  }

  // Join and Wait in one step. A caller whose context has already ended gets its error and
  // neither starts nor joins a flight.
  Result<T> Do(const Context& ctx, const Key& key, LoadFn load, Tag tag = Tag{}) {
    if (ctx.Done()) return ctx.Err();
    return Join(ctx, key, std::move(load), std::move(tag)).Wait(ctx);
  }

  // Forgets every flight and cancels their loads.
  void Reset() {
    std::vector<CancelFunc> cancels;
    {
      std::lock_guard lk(mu_);
      for (auto& [key, flight] : flights_) cancels.push_back(flight->cancel);
      flights_.clear();
    }
    // Cancelled outside the lock: a load's own callbacks run on this thread.
    for (auto& cancel : cancels) cancel();
  }

  // Flights currently known (running loads that still have waiters).
  size_t Flights() const {
    std::lock_guard lk(mu_);
    return flights_.size();
  }

 private:
  void start(const Context& ctx, const Key& key, const std::shared_ptr<Flight>& flight,
             LoadFn load) {
    Context detached = Detached(ctx);
    CancelableContext run =
        loadLimit_ > Duration::zero() ? WithTimeout(detached, loadLimit_) : WithCancel(detached);
    bool abandoned;
    {
      std::lock_guard lk(mu_);
      flight->cancel = run.cancel;
      // A Reset may have come before the cancel function was known.
      auto it = flights_.find(key);
      abandoned = it == flights_.end() || it->second != flight;
    }
    if (abandoned) run.cancel();
    auto body = [this, key, flight, run, load = std::move(load)](const Context&) {
      Result<T> r = load(run.ctx);
      finish(key, flight, std::move(r));
      run.cancel();  // frees the load's timer
    };
    if (!tasks_.Go(body)) finish(key, flight, Result<T>(Canceled()));
  }

  void finish(const Key& key, const std::shared_ptr<Flight>& flight, Result<T> r) {
    flight->result.emplace(std::move(r));
    {
      std::lock_guard lk(mu_);
      auto it = flights_.find(key);
      if (it != flights_.end() && it->second == flight) flights_.erase(it);
    }
    {
      std::lock_guard lk(flight->doneMu);
      flight->done = true;
    }
    flight->doneCv.notify_all();
  }

  void leave(const Key& key, const std::shared_ptr<Flight>& flight) {
    CancelFunc cancel;
    {
      std::lock_guard lk(mu_);
      if (--flight->users > 0) return;
      auto it = flights_.find(key);
      if (it != flights_.end() && it->second == flight) flights_.erase(it);
      cancel = flight->cancel;
    }
    cancel();
  }

  const Duration loadLimit_;
  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
  TaskGroup tasks_;  // declared last: destroyed (and joined) first
};

}  // namespace mq
