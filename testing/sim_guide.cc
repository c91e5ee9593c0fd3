/*
 * Simulates a JSON-RPC tool server at /mcp that answers champion guide requests with fixed data. A
 * client must POST initialize, repeat the session id it receives in a notifications/initialized
 * message, and then send tools/call. Each request passes through handle, which checks the HTTP
 * headers, the envelope, the session and the tool arguments in that order; GuideData then builds
 * the data and reply wraps it as plain JSON or an event stream. Settings, sessions and recorded
 * calls share one mutex, so a test can change the behaviour between requests.
 */
#include "testing/sim_guide.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace mq::testing {
namespace {

using Json = nlohmann::json;

// A champion that is not a key here makes GuideData return null, which handle reports as a tool
// result with isError rather than as a JSON-RPC error.
const std::map<std::string, std::string>& knownChampions() {
  static const std::map<std::string, std::string> names = {{"AATROX", "暗裔剑魔"},
                                                           {"AHRI", "阿狸"},
                                                           {"YASUO", "疾风剑豪"},
                                                           {"ZED", "劫"},
                                                           {"MISS_FORTUNE", "厄运小姐"},
                                                           {"LEE_SIN", "李青"},
                                                           {"TWISTED_FATE", "崔斯特"},
                                                           {"JARVANIV", "嘉文四世"},
                                                           {"THRESH", "锤石"}};
  return names;
}

// Compared as a whole JSON array, so a request must list exactly these selectors in this order.
const Json kFieldSelectors = {"champion",
                              "data.starter_items.{ids[],ids_names[],play,win}",
                              "data.core_items.{ids[],ids_names[],play,win}",
                              "data.boots.{ids[],ids_names[],play,win}",
                              "data.summoner_spells.{ids[],ids_names[],play,win}",
                              "data.runes.{primary_rune_ids[],primary_rune_names[],secondary_rune_"
                              "ids[],secondary_rune_names[],stat_mod_ids[],stat_mod_names[]}",
                              "data.skills.{order[]}",
                              "data.trends.win.{version}"};

// A missing key and a value that is not a string both give "", so one empty() test at the caller
// covers both.
std::string str(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The HTTP status and the JSON-RPC code are independent: session errors use a 4xx status, while an
// unknown method or bad tool arguments come back as 200 with the error in the body.
ServerResponse rpcError(int status, const Json& id, int code, const std::string& message) {
  Json body = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
  return ServerResponse::Json(body.dump(), status);
}

// Appends v to out recursively. schemas maps a joined field list to its class name, so objects
// with the same fields share a class; order keeps the lists as first met, which the sorted map
// cannot.
void encode(const Json& v, std::map<std::string, std::string>& schemas,
            std::vector<std::string>& order, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (d < 0) {
        out += "-";
        d = -d;
      }
      char buf[64];
      // Whole numbers below 1e15 print without a fraction or exponent, so 1000 gives 1000; others
      // get 17 significant digits, enough to read the same double back.
      std::snprintf(buf, sizeof buf, d == std::floor(d) && d < 1e15 ? "%.0f" : "%.17g", d);
      out += buf;
      return;
    }
    case Json::value_t::string: {
      out += '"';
      // The unsigned type matters: as negative chars, UTF-8 bytes of 0x80 and above would pass the
      // c < 0x20 test and be escaped, but here they are copied unchanged.
      for (unsigned char c : v.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += char(c);
        } else if (c == '\n') {
          out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
      }
      out += '"';
      return;
    }
    case Json::value_t::array:
      out += '[';
      for (const Json& item : v) {
        encode(item, schemas, order, out);
        // The separator follows the last item too, so [1, 2] is written as "[1, 2, ]".
        out += ", ";
      }
      out += ']';
      return;
    case Json::value_t::object: {
      std::string fields;
      // Keys come out sorted, not in insertion order: {"b":1,"a":2} has the field list "a, b" and
      // the values 2, 1.
      for (const auto& [k, item] : v.items()) fields += (fields.empty() ? "" : ", ") + k;
      auto it = schemas.find(fields);
      if (it == schemas.end()) {
        // The class is numbered before its values are encoded, so an outer object gets a lower
        // number than any new class nested in it.
        it = schemas.emplace(fields, "S" + std::to_string(schemas.size() + 1)).first;
        order.push_back(fields);
      }
      out += it->second + "(";
      bool firstField = true;
      for (const auto& [k, item] : v.items()) {
        if (!firstField) out += ", ";
        firstField = false;
        encode(item, schemas, order, out);
      }
      out += ")";
      return;
    }
    default:
      out += "None";
  }
}

}  // namespace

SimGuide::SimGuide(PassKey) {}

std::unique_ptr<SimGuide> SimGuide::Start() {
  auto sim = std::make_unique<SimGuide>(PassKey{});
  sim->server_ = TlsServer::Start();
  SimGuide* raw = sim.get();
  // The handler keeps the bare address, which stays the same when the unique_ptr is moved to the
  // caller.
  sim->server_->Route("", "/mcp", [raw](const ServerRequest& req) { return raw->handle(req); });
  return sim;
}

void SimGuide::SetReply(SimGuideReply reply) {
  std::lock_guard lock(mu_);
  reply_ = reply;
}
void SimGuide::SetContent(SimGuideContent content) {
  std::lock_guard lock(mu_);
  content_ = content;
}
void SimGuide::SetProtocolVersion(std::string version) {
  std::lock_guard lock(mu_);
  protocolVersion_ = std::move(version);
}
// Applies to one initialize only; after that the counter names sessions again.
void SimGuide::SetNextSessionId(std::string id) {
  std::lock_guard lock(mu_);
  nextSessionId_ = std::move(id);
}
// Ids already handed out now get a 404 until the client initializes again. The counter is not
// reset, so generated ids do not repeat.
void SimGuide::DropSessions() {
  std::lock_guard lock(mu_);
  sessions_.clear();
  initialized_.clear();
}
void SimGuide::SetHook(Hook hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}
std::vector<std::string> SimGuide::Methods() const {
  std::lock_guard lock(mu_);
  return methods_;
}
// Includes calls whose arguments were then rejected, since handle records them before validating.
std::vector<Json> SimGuide::ToolCalls() const {
  std::lock_guard lock(mu_);
  return toolCalls_;
}

// Takes the params of a tools/call and reads the arguments without validating them, which handle
// does beforehand.
Json SimGuide::GuideData(const Json& params) {
  const std::string tool = str(params, "name");
  const Json args = params.value("arguments", Json::object());
  const bool matchup = tool == "lol_get_lane_matchup_guide";
  const std::string champion = str(args, matchup ? "my_champion" : "champion");
  const std::string mode = matchup ? "ranked" : str(args, "game_mode");
  if (!knownChampions().count(champion)) return nullptr;
  // Every count follows from this one: flex gives starter items 400 plays and 200 wins, and the
  // first core option 200 plays and 100 wins. A matchup counts as ranked, so it uses 1000.
  const int play = mode == "flex" ? 400 : mode == "aram" ? 800 : 1000;
  // Shapes vary between entries: the first core option has three ids but one name, and the skill
  // order is numbers for aram and letters otherwise, so a reader of this data has to cope with
  // each.
  Json data = {
      {"starter_items",
       {{{"ids", {1055, 2003}},
         {"ids_names", {"多兰之刃", "生命药水"}},
         {"play", play},
         {"win", play / 2}}}},
      {"core_items", Json::array({{{"ids", {6655, 3020, 4645}},
                                   {"ids_names", {"卢登的回声"}},
                                   {"play", play / 2},
                                   {"win", play / 4}},
                                  {{"ids", {3089}},
                                   {"ids_names", {"灭世者的死亡之帽"}},
                                   {"play", play / 4},
                                   {"win", play / 10}}})},
      // A lone option object, as the service sometimes sends.
      {"boots", {{"ids", {3020}}, {"ids_names", {"法师之靴"}}, {"play", play}, {"win", play / 2}}},
      {"summoner_spells",
       {{{"ids", {4, 14}}, {"ids_names", {"闪现", "点燃"}}, {"play", play}, {"win", play / 2}}}},
      {"runes",
       {{{"primary_rune_ids", {8112, 8139}},
         {"primary_rune_names", {"电刑", "恶意"}},
         {"secondary_rune_ids", {8275}},
         {"secondary_rune_names", {"灵光披风"}},
         {"stat_mod_ids", {5008, 5008, 5001}},
         {"stat_mod_names", {"适应之力", "适应之力", "生命值"}}}}},
      {"skills", {{{"order", mode == "aram" ? Json{1, 3, 2, 1} : Json{"Q", "E", "W", "Q"}}}}},
      {"trends", {{"win", {{{"version", "15.24"}}}}}},
  };
  // With the opponent ZED the tip reads "注意 ZED 的技能". The advantage text has spaces on both sides,
  // which stay in the data for the reader to trim.
  if (matchup) {
    data["opponent_champion_tip"] = "注意 " + str(args, "opponent_champion") + " 的技能";
    data["lane_advantage_champion"] = "  前期优势  ";
  }
  return {{"champion", champion}, {"data", data}};
}

std::string SimGuide::EncodeCompact(const Json& v) {
  std::map<std::string, std::string> schemas;
  std::vector<std::string> order;
  std::string body;
  // The body is encoded first because that fills in the classes, though they are printed above it.
  // {"a":1,"b":[{"c":2}]} becomes "class S1: a, b", "class S2: c" and then "S1(1, [S2(2), ])".
  encode(v, schemas, order, body);
  std::string out;
  for (const std::string& fields : order) out += "class " + schemas[fields] + ": " + fields + "\n";
  return out + body;
}

// Locks mu_ itself, so handle calls it only outside its own locked blocks.
ServerResponse SimGuide::reply(const Json& id, Json result, std::optional<std::string> sessionId) {
  const Json envelope = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  ServerResponse r;
  {
    std::lock_guard lock(mu_);
    if (reply_ == SimGuideReply::kJson) {
      r = ServerResponse::Json(envelope.dump());
    } else {
      // A progress notification first; the response follows on its own event.
      const Json progress = {
          {"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}};
      // The stream mixes CRLF and LF line ends, and the second data field has an extra space. A
      // client must accept both and skip the progress message, which has no id, to reach its
      // response.
      r = ServerResponse::Text(200,
                               ": keep-alive\r\nevent: message\r\ndata: " + progress.dump() +
                                   "\r\n\r\nevent: message\ndata:  " + envelope.dump() + "\n\n",
                               "text/event-stream");
    }
  }
  if (sessionId) r.WithHeader("Mcp-Session-Id", *sessionId);
  return r;
}

ServerResponse SimGuide::handle(const ServerRequest& req) {
  if (req.method != "POST") return ServerResponse::Text(405, "POST only");
  // The match is exact, so a content type with a charset parameter is refused as well.
  if (req.Header("Content-Type").value_or("") != "application/json") {
    return ServerResponse::Text(415, "JSON only");
  }
  const std::string accept = req.Header("Accept").value_or("");
  if (accept.find("application/json") == std::string::npos ||
      accept.find("text/event-stream") == std::string::npos) {
    return ServerResponse::Text(406, "must accept JSON and event streams");
  }
  // Parsing with exceptions off yields a discarded value for bad JSON, which the next test turns
  // into a 400.
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || body.value("jsonrpc", "") != "2.0" ||
      !body.contains("method") || !body["method"].is_string()) {
    return rpcError(400, nullptr, -32600, "invalid request");
  }
  const std::string method = body["method"].get<std::string>();
  const Json id = body.value("id", Json());
  Hook hook;
  {
    std::lock_guard lock(mu_);
    methods_.push_back(method);
    // The hook is copied and run without the lock, so it may call the setters. The method is
    // recorded first, so Methods() also lists requests the hook answers itself.
    hook = hook_;
  }
  if (hook) {
    // An answer from the hook skips all session and argument checks; nullopt continues with normal
    // handling.
    if (std::optional<ServerResponse> r = hook(method, req)) return *r;
  }

  if (method == "initialize") {
    const Json params = body.value("params", Json::object());
    // The client's protocol version only has to be present. The reply states the simulator's own
    // version, and later requests must send that one in their header.
    if (!id.is_number_integer() || str(params, "protocolVersion").empty() ||
        str(params.value("clientInfo", Json::object()), "name").empty()) {
      return rpcError(400, id, -32602, "bad initialize");
    }
    std::string session;
    std::string version;
    {
      std::lock_guard lock(mu_);
      session =
          nextSessionId_ ? *nextSessionId_ : "sim-session-" + std::to_string(++sessionCounter_);
      nextSessionId_.reset();
      sessions_.insert(session);
      version = protocolVersion_;
    }
    return reply(id,
                 {{"protocolVersion", version},
                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                  {"serverInfo", {{"name", "sim-guide"}, {"version", "1"}}}},
                 session);
  }

  const std::optional<std::string> session = req.Header("Mcp-Session-Id");
  {
    // One lock covers the checks and the recording, so DropSessions on another thread cannot slip
    // in between.
    std::lock_guard lock(mu_);
    if (!session) return rpcError(400, id, -32600, "missing session");
    if (!sessions_.count(*session)) return rpcError(404, id, -32600, "unknown session");
    if (req.Header("Mcp-Protocol-Version").value_or("") != protocolVersion_) {
      return rpcError(400, id, -32600, "protocol version mismatch");
    }
    if (method == "notifications/initialized") {
      // A notification must have no id, and even empty params are refused here.
      if (!id.is_null() || body.contains("params"))
        return rpcError(400, id, -32600, "not a notification");
      initialized_.insert(*session);
      return ServerResponse::Text(202, "");
    }
    if (method != "tools/call") return rpcError(200, id, -32601, "unknown method");
    if (!initialized_.count(*session)) return rpcError(400, id, -32600, "session not initialised");
    toolCalls_.push_back(body.value("params", Json::object()));
  }

  const Json params = body.value("params", Json::object());
  const std::string tool = str(params, "name");
  const Json args = params.value("arguments", Json::object());
  bool valid = id.is_number_integer() && str(args, "lang") == "zh_CN";
  if (tool == "lol_get_champion_analysis") {
    const std::string mode = str(args, "game_mode");
    valid = valid && (mode == "ranked" || mode == "flex" || mode == "aram") &&
            !str(args, "position").empty() &&
            args.value("desired_output_fields", Json()) == kFieldSelectors;
  } else if (tool == "lol_get_lane_matchup_guide") {
    // The matchup tool refuses the two arguments that the analysis tool requires, so a client
    // cannot send one argument set to both.
    valid = valid && !str(args, "position").empty() && !str(args, "opponent_champion").empty() &&
            !args.contains("game_mode") && !args.contains("desired_output_fields");
  } else {
    valid = false;
  }
  if (!valid) return rpcError(200, id, -32602, "invalid tool arguments");

  const Json data = GuideData(params);
  if (data.is_null()) {
    return reply(
        id, {{"isError", true}, {"content", {{{"type", "text"}, {"text", "champion not found"}}}}});
  }
  SimGuideContent content;
  {
    std::lock_guard lock(mu_);
    content = content_;
  }
  // Structured mode carries the data in structuredContent and only a short note as text; the other
  // two modes put the data in the text alone.
  switch (content) {
    case SimGuideContent::kStructured:
      return reply(id, {{"structuredContent", data},
                        {"content", {{{"type", "text"}, {"text", "见结构化内容"}}}}});
    case SimGuideContent::kJsonText:
      return reply(id, {{"content", {{{"type", "text"}, {"text", data.dump()}}}}});
    case SimGuideContent::kCompactText:
      return reply(id, {{"content", {{{"type", "text"}, {"text", EncodeCompact(data)}}}}});
  }
  return rpcError(500, id, -32603, "unreachable");
}

}  // namespace mq::testing
