/*
 * Serves made-up guide pages over TLS: HTML in which the data lines are cut into pieces and pushed
 * from script blocks. A request under the page prefix is recorded, then answered with the
 * replacement stored for its exact path, or else split into mode, slug and tab and answered with a
 * payload built on the spot. One mutex guards the version, the replacements and the recorded
 * paths, which test threads and the server thread share.
 */
#include "testing/sim_guide_pages.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mq::testing {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kPagePrefix = "/zh-cn/lol/modes/";

// A string as a JSON text that may stand inside a script block.
std::string scriptSafe(const std::string& s) {
  const std::string dumped = Json(s).dump();
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    // The payload's texts hold markup, and a literal closing script tag would end the block early.
    // In the dump of a string, '<' can only stand inside the quotes, so the escape decodes back to
    // the same character.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Json element(std::string type, Json key, Json props) {
  return Json::array({"$", std::move(type), std::move(key), std::move(props)});
}

// A picture of the site: an item or spell icon with its name as the image's alt text.
Json picture(const char* kind, int id, const char* name) {
  return element("$L9", nullptr,
                 {{"metaType", kind},
                  {"metaId", id},
                  {"children", element("img", nullptr, {{"alt", name}, {"src", "/i.png"}})}});
}

Json row(std::string key, Json pictures) {
  return element("tr", std::move(key), {{"children", std::move(pictures)}});
}

// Writes one record as id, colon, JSON and newline. dump() without indentation escapes newlines
// inside strings, so a record never spans two lines.
void line(std::string& out, const char* id, const Json& v) {
  out += id;
  out += ':';
  out += v.dump();
  out += '\n';
}

std::string augmentsPayload(bool arena) {
  std::string out;
  line(out, "0", element("$L1", nullptr, {{"children", "$L2"}}));
  out += "1:I[\"5501\",[\"static/chunks/augments.js\"],\"AugmentTable\"]\n";
  if (arena) {
    Json data = Json::object();
    const std::pair<int, const char*> groups[] = {{1, "白银"}, {4, "黄金"}, {8, "棱彩"}};
    // Runs on across the groups, so ids stay unique: 100 to 102, 103 to 105 and 106 to 108.
    int id = 100;
    for (const auto& [quality, label] : groups) {
      Json list = Json::array();
      for (int i = 0; i < 3; ++i, ++id) {
        // The first entry of each group has its play count as text with a comma, the others as
        // numbers (799, 798), so a reader meets both forms.
        list.push_back({{"id", id},
                        {"name", std::string(label) + "强化 " + std::to_string(i + 1)},
                        {"desc", "造成 <b>" + std::to_string(20 + i) + "</b> 点伤害<br>持续 3 秒"},
                        {"rareity", quality},
                        {"win_rate", 50.5 + i},
                        {"play", i == 0 ? Json("1,234") : Json(800 - i)}});
      }
      data[std::to_string(quality)] = std::move(list);
    }
    line(out, "2", {{"data", std::move(data)}});
  } else {
    Json list = Json::array();
    // Tiers come in pairs (1, 1, 2, 2, 3, 3). Performance rises from 0.5 to 1.0 while popular
    // falls from 0.6 to 0.1, so sorting by one reverses the other.
    for (int i = 0; i < 6; ++i) {
      list.push_back(
          {{"id", 1000 + i},
           {"tier", 1 + i / 2},
           {"rarity", i % 2 == 0 ? 4 : 8},
           {"name", "海克斯强化 " + std::to_string(i + 1)},
           {"desc", "获得 <i>" + std::to_string(10 * (i + 1)) + "</i> 点法术强度 &amp; 移速"},
           {"performance", 0.5 + i * 0.1},
           {"popular", 0.1 * (6 - i)}});
    }
    line(out, "2", {{"data", std::move(list)}});
  }
  return out;
}

std::string buildPayload(bool arena) {
  std::string out;
  // Refers to records 3, 4 and 5 only; 6 and the arena's 7 are sent without a reference from here.
  line(out, "0", element("$L1", nullptr, {{"children", Json::array({"$L3", "$L4", "$L5"})}}));
  out += "1:I[\"5502\",[\"static/chunks/build.js\"],\"BuildTable\"]\n";
  line(out, "3",
       element("tbody", nullptr,
               {{"children",
                 Json::array({
                     row("starter_items_0", Json::array({picture("item", 1055, "多兰之刃"),
                                                         picture("item", 2003, "生命药水")})),
                     row("core_items_0", Json::array({picture("item", 3031, "无尽之刃"),
                                                      picture("item", 3087, "斯塔缇克电刃")})),
                     row("core_items_1", Json::array({picture("item", 3094, "疾射火炮")})),
                     row("boots_0", Json::array({picture("item", 3006, "狂战士胫甲")})),
                     row("spells_0",
                         Json::array({picture("spell", 4, "闪现"), picture("spell", 14, "点燃")})),
                     row("spells_1",
                         Json::array({picture("spell", 4, "闪现"), picture("spell", 7, "治疗术")})),
                 })}}));
  Json spans = Json::array();
  // One letter for each of the 18 levels; its length and the loop bound must change together.
  const char* letters = "QWEQQRQWQWRWWEEREE";
  for (int level = 0; level < 18; ++level) {
    spans.push_back(
        element("span", std::to_string(level),
                {{"children",
                  element("strong", nullptr, {{"children", std::string(1, letters[level])}})}}));
  }
  line(out, "4", element("div", nullptr, {{"children", std::move(spans)}}));
  line(out, "5",
       {{"rune_pages",
         Json::array({{{"builds", Json::array({{{"primary_rune_ids", {8005, 9111, 9104, 8014}},
                                                {"secondary_rune_ids", {8139, 8135}},
                                                {"stat_mod_ids", {5005, 5008, 5001}}}})}}})}});
  line(out, "6",
       {{"runes", Json::array({{{"id", 8005}, {"name", "强攻"}},
                               {{"id", 9111}, {"name", "凯旋"}},
                               {{"id", 8139}, {"name", "血之滋味"}}})}});
  if (arena) {
    line(out, "7",
         {{"synergies", Json::array({{{"champion_id", 103},
                                      {"champion_name", "阿狸"},
                                      {"win_rate", 56.125},
                                      {"play", 2048}},
                                     {{"champion_id", 238},
                                      {"champion_name", "劫"},
                                      {"win_rate", 53.0},
                                      {"play", "1,024"}}})}});
  }
  return out;
}

ServerResponse page(const std::string& canonical, const std::string& version,
                    const std::string& payload) {
  return ServerResponse::Text(200, FlightHtml(canonical, PageTitle(version), payload),
                              "text/html; charset=utf-8");
}

}  // namespace

std::string PageTitle(std::string_view version) {
  if (version.empty()) return "<title>OP.GG 模式攻略</title>";
  return "<title>英雄出装 - 模式" + std::string(version) + "版本 - OP.GG</title>";
}

std::string FlightHtml(std::string_view canonical, std::string_view title, std::string_view payload,
                       size_t chunkBytes) {
  std::string html = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">";
  html += title;
  html += "<link rel=\"canonical\" href=\"" + std::string(canonical) + "\"/>";
  html += "<script src=\"/_next/static/chunks/main.js\" async=\"\"></script></head><body>";
  html += "<div id=\"app\"><h1>出装</h1></div>";
  html += "<script>(self.__next_f=self.__next_f||[]).push([0])</script>";
  for (size_t start = 0; start < payload.size();) {
    // A valid UTF-8 character has at most 4 bytes, so with at least 4 per chunk the step back
    // below cannot return to start and loop forever. With 4 bytes and the text ab阿 (5 bytes), end
    // goes from 4 back to 2: first ab, then the whole character.
    size_t end = std::min(payload.size(), start + std::max<size_t>(chunkBytes, 4));
    // Never cut inside a UTF-8 sequence.
    while (end < payload.size() && (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) --end;
    // dump() in scriptSafe() throws on a broken UTF-8 sequence, which is why cuts fall between
    // characters. They may still fall inside a record, so a reader has to join the blocks before
    // splitting lines.
    html += "<script>self.__next_f.push([1," +
            scriptSafe(std::string(payload.substr(start, end - start))) + "])</script>";
    start = end;
  }
  html += "</body></html>";
  return html;
}

// Any tab but augments yields the build payload, and any mode but arena the general form; handle()
// rejects unknown names first.
std::string SimGuidePages::MadeUpPayload(std::string_view mode, std::string_view tab) {
  const bool arena = mode == "arena";
  return tab == "augments" ? augmentsPayload(arena) : buildPayload(arena);
}

SimGuidePages::SimGuidePages(PassKey) : server_(TlsServer::Start()) {}

std::unique_ptr<SimGuidePages> SimGuidePages::Start() {
  auto sim = std::make_unique<SimGuidePages>(PassKey{});
  SimGuidePages* self = sim.get();
  // The handler keeps a raw pointer, which stays good when the unique_ptr moves because the object
  // itself does not. server_ is declared last and so destroyed first, before the state the handler
  // uses.
  sim->server_->Route("GET", std::string(kPagePrefix) + "*",
                      [self](const ServerRequest& req) { return self->handle(req); });
  return sim;
}

void SimGuidePages::SetVersion(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

void SimGuidePages::SetPayload(std::string path, std::string payload, std::string version) {
  // Built before path is moved from, and stored finished, so a later SetVersion() does not change
  // it.
  ServerResponse r = page(Origin() + path, version, payload);
  std::lock_guard lock(mu_);
  responses_[std::move(path)] = std::move(r);
}

// The path must equal the request's and lie under the routed prefix, or it has no effect. It also
// replaces a page set by SetPayload().
void SimGuidePages::SetResponse(std::string path, ServerResponse response) {
  std::lock_guard lock(mu_);
  responses_[std::move(path)] = std::move(response);
}

std::vector<std::string> SimGuidePages::Paths() const {
  std::lock_guard lock(mu_);
  return paths_;
}

ServerResponse SimGuidePages::handle(const ServerRequest& req) {
  std::lock_guard lock(mu_);
  // Recorded before any decision, so refused paths show up in Paths() too.
  paths_.push_back(req.path);
  if (auto it = responses_.find(req.path); it != responses_.end()) return it->second;
  // <mode>/<slug>/<tab>
  const std::string rest = req.path.substr(kPagePrefix.size());
  const size_t a = rest.find('/');
  const size_t b = a == std::string::npos ? a : rest.find('/', a + 1);
  // Mode and slug must not be empty: arena/ahri/build gives a = 5 and b = 10. The slug's text is
  // not checked further.
  if (b == std::string::npos || a == 0 || b == a + 1) return ServerResponse::Text(404, "not found");
  const std::string mode = rest.substr(0, a);
  // Takes all that follows the second slash, so a trailing slash or a further segment makes the
  // tab unknown and gives 404.
  const std::string tab = rest.substr(b + 1);
  const bool knownMode =
      mode == "aram-mayhem" || mode == "arena" || mode == "urf" || mode == "nexus-blitz";
  if (!knownMode || (tab != "augments" && tab != "build")) {
    return ServerResponse::Text(404, "not found");
  }
  return page(server_->Origin() + req.path, version_, MadeUpPayload(mode, tab));
}

}  // namespace mq::testing
