/*
 * Holds two embedded JSON tables, the game-mode catalog and the champion classes, and answers
 * lookups from them. Each table is decoded strictly on its first lookup and then kept for the life
 * of the process; a table that fails to decode ends the program with a message. The decoders
 * themselves only return errors, so they can also be run on other text, and CheckEmbeddedTables
 * uses them to report a broken table without aborting. Catalog rows pass two stages: the shape of
 * each row first, then the rules over the whole list.
 */
#include "core/modes.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"

namespace mq::core {

// Rows keep this order in ScoutModes(). Only "arena" may be left out of a row, and it then means
// false; a queue id may appear once.
const std::string_view kScoutModesJSON = R"json([
{"queueId":420,"label":"单双排","ranked":true,"roles":true,"mapId":11,"gameModes":["CLASSIC"],"guide":"ranked"},
{"queueId":440,"label":"灵活组排","ranked":true,"roles":true,"mapId":11,"gameModes":["CLASSIC"],"guide":"flex"},
{"queueId":450,"label":"极地大乱斗","ranked":false,"roles":false,"mapId":12,"gameModes":["ARAM"],"guide":"aram"},
{"queueId":2400,"label":"海克斯大乱斗","ranked":false,"roles":false,"mapId":12,"gameModes":["ARAM","ARAM_MAYHEM"],"guide":"aram-mayhem"},
{"queueId":400,"label":"征召匹配","ranked":false,"roles":true,"mapId":11,"gameModes":["CLASSIC"],"guide":"ranked"},
{"queueId":430,"label":"匹配模式","ranked":false,"roles":true,"mapId":11,"gameModes":["CLASSIC"],"guide":"ranked"},
{"queueId":490,"label":"快速模式","ranked":false,"roles":true,"mapId":11,"gameModes":["CLASSIC"],"guide":"ranked"},
{"queueId":900,"label":"无限火力","ranked":false,"roles":false,"mapId":11,"gameModes":["URF"],"guide":"urf"},
{"queueId":1900,"label":"随机无限火力","ranked":false,"roles":false,"mapId":11,"gameModes":["URF"],"guide":"urf"},
{"queueId":1300,"label":"极限闪击","ranked":false,"roles":false,"mapId":21,"gameModes":["NEXUSBLITZ"],"guide":"nexus-blitz"},
{"queueId":1700,"label":"斗魂竞技场","ranked":false,"roles":false,"arena":true,"mapId":30,"gameModes":["CHERRY"],"guide":"arena"},
{"queueId":1710,"label":"斗魂竞技场（1710）","ranked":false,"roles":false,"arena":true,"mapId":30,"gameModes":["CHERRY"],"guide":"arena"}
])json";

// Keys are champion ids as plain decimal text, and values must match a name in kClasses exactly,
// including case.
const std::string_view kChampionRolesJSON = R"json(
{
"1":"Mage","2":"Fighter","3":"Tank","4":"Mage","5":"Fighter","6":"Fighter","7":"Assassin",
"8":"Mage","9":"Mage","10":"Marksman","11":"Fighter","12":"Tank","13":"Mage","14":"Tank",
"15":"Marksman","16":"Support","17":"Marksman","18":"Marksman","19":"Fighter","20":"Tank",
"21":"Marksman","22":"Marksman","23":"Fighter","24":"Fighter","25":"Support",
"26":"Support","27":"Tank","28":"Assassin","29":"Marksman","30":"Mage","31":"Tank",
"32":"Tank","33":"Tank","34":"Mage","35":"Assassin","36":"Tank","37":"Support",
"38":"Assassin","39":"Fighter","40":"Support","41":"Fighter","42":"Marksman","43":"Mage",
"44":"Support","45":"Mage","48":"Fighter","50":"Mage","51":"Marksman","53":"Tank",
"54":"Tank","55":"Assassin","56":"Fighter","57":"Tank","58":"Fighter","59":"Fighter",
"60":"Assassin","61":"Mage","62":"Fighter","63":"Mage","64":"Fighter","67":"Marksman",
"68":"Fighter","69":"Mage","72":"Tank","74":"Mage","75":"Fighter","76":"Assassin",
"77":"Fighter","78":"Tank","79":"Fighter","80":"Fighter","81":"Marksman","82":"Fighter",
"83":"Fighter","84":"Assassin","85":"Mage","86":"Fighter","89":"Tank","90":"Mage",
"91":"Assassin","92":"Fighter","96":"Marksman","98":"Tank","99":"Mage","101":"Mage",
"102":"Fighter","103":"Mage","104":"Marksman","105":"Assassin","106":"Fighter",
"107":"Assassin","110":"Marksman","111":"Tank","112":"Mage","113":"Tank","114":"Fighter",
"115":"Mage","117":"Support","119":"Marksman","120":"Fighter","121":"Assassin",
"122":"Fighter","126":"Fighter","127":"Mage","131":"Fighter","133":"Marksman",
"134":"Mage","136":"Mage","141":"Fighter","142":"Mage","143":"Mage","145":"Marksman",
"147":"Support","150":"Fighter","154":"Tank","157":"Fighter","161":"Mage","163":"Mage",
"164":"Fighter","166":"Marksman","200":"Fighter","201":"Tank","202":"Marksman",
"203":"Marksman","221":"Marksman","222":"Marksman","223":"Tank","233":"Fighter",
"234":"Fighter","235":"Support","236":"Marksman","238":"Assassin","240":"Fighter",
"245":"Assassin","246":"Assassin","254":"Fighter","266":"Fighter","267":"Support",
"268":"Mage","350":"Support","360":"Marksman","412":"Support","420":"Fighter",
"421":"Fighter","427":"Support","429":"Marksman","432":"Support","497":"Support",
"498":"Marksman","516":"Tank","517":"Mage","518":"Mage","523":"Marksman","526":"Tank",
"555":"Support","711":"Mage","777":"Fighter","799":"Fighter","800":"Mage",
"804":"Marksman","805":"Assassin","875":"Fighter","876":"Fighter","887":"Fighter",
"888":"Support","893":"Mage","895":"Fighter","897":"Tank","901":"Marksman",
"902":"Support","904":"Fighter","910":"Mage","950":"Assassin"
})json";

namespace {

using Json = nlohmann::json;

const std::set<std::string, std::less<>> kClasses = {"Fighter", "Mage",    "Marksman",
                                                      "Tank",    "Support", "Assassin"};

// Puts the table's name in front, since both tables report through the same channel.
Error tableError(std::string_view table, std::string_view what) {
  return NewError(std::string(table) + ": " + std::string(what));
}

// The catalog's own fields, exactly; anything else is a broken table.
bool readRow(const Json& j, ScoutMode& row, std::string& why) {
  // The comma form sets the reason first and then returns false, here and in the checks below.
  if (!j.is_object()) return why = "row is not an object", false;
  // Refusing unknown keys also catches a misspelt "arena", which would otherwise pass as a missing
  // one and be read as false.
  static const std::set<std::string> kKeys = {"queueId", "label",  "ranked",    "roles",
                                              "arena",   "mapId",  "gameModes", "guide"};
  for (const auto& [k, v] : j.items()) {
    if (!kKeys.count(k)) return why = "unknown key " + k, false;
  }
  // The type must match exactly. The JSON library stores a non-negative integer literal as
  // number_unsigned, so -1 and 420.0 are both refused where an id is needed.
  auto need = [&](const char* key, Json::value_t type) {
    auto it = j.find(key);
    if (it == j.end()) return why = std::string("missing ") + key, false;
    if (it->type() != type) return why = std::string("wrong type of ") + key, false;
    return true;
  };
  if (!need("queueId", Json::value_t::number_unsigned) || !need("label", Json::value_t::string) ||
      !need("ranked", Json::value_t::boolean) || !need("roles", Json::value_t::boolean) ||
      !need("mapId", Json::value_t::number_unsigned) ||
      !need("gameModes", Json::value_t::array) || !need("guide", Json::value_t::string)) {
    return false;
  }
  // Checked apart from need() because the key is optional. contains() has to come first: the []
  // operator on a const object requires the key to exist.
  if (j.contains("arena") && !j["arena"].is_boolean()) return why = "wrong type of arena", false;
  const uint64_t queue = j["queueId"].get<uint64_t>();
  const uint64_t map = j["mapId"].get<uint64_t>();
  // The range is tested in 64 bits before the casts. Otherwise 4294967716, which is 2^32 + 420,
  // could be narrowed to the valid-looking queue 420.
  if (queue > 1000000 || map > 1000000) return why = "id out of range", false;
  row.queueId = static_cast<int>(queue);
  row.mapId = static_cast<int>(map);
  row.label = j["label"].get<std::string>();
  row.ranked = j["ranked"].get<bool>();
  row.roles = j["roles"].get<bool>();
  row.arena = j.value("arena", false);
  row.guide = j["guide"].get<std::string>();
  // On a bad game mode the row stays half filled, so callers must drop it when false is returned.
  row.gameModes.clear();
  for (const Json& m : j["gameModes"]) {
    if (!m.is_string()) return why = "game mode is not a text", false;
    row.gameModes.push_back(m.get<std::string>());
  }
  return true;
}

// Aborts instead of returning an error, because the lookups built on the catalog have no way to
// report one.
std::vector<ScoutMode> loadScoutModes() {
  Result<std::vector<ScoutMode>> rows = DecodeScoutModes(kScoutModesJSON);
  if (!rows.ok()) {
    std::fprintf(stderr, "fatal: %s\n", rows.error().Text().c_str());
    std::abort();
  }
  return std::move(rows).value();
}

std::map<int, std::string> loadChampionRoles() {
  Result<std::map<int, std::string>> roles = DecodeChampionRoles(kChampionRolesJSON);
  if (!roles.ok()) {
    std::fprintf(stderr, "fatal: %s\n", roles.error().Text().c_str());
    std::abort();
  }
  return std::move(roles).value();
}

// The local static is built once, on the first call, even when threads race for it. References and
// views into the map stay valid because it is never changed afterwards.
const std::map<int, std::string>& championRoles() {
  static const std::map<int, std::string> roles = loadChampionRoles();
  return roles;
}

}  // namespace

// Map 0 and an empty game mode each mean "not known" and match any row. For queue 2400, (12,
// "aram_mayhem") matches since case is ignored, (0, "") matches too, and (11, "") fails on the
// map.
bool ScoutMode::Matches(int map, std::string_view gameMode) const {
  if (map != 0 && map != mapId) return false;
  if (gameMode.empty()) return true;
  for (const std::string& m : gameModes) {
    if (EqualFold(m, gameMode)) return true;
  }
  return false;
}

json::Out ToJson(const ScoutMode& m) {
  json::Out o = json::Out::object();
  json::Put(o, "queueId", m.queueId);
  json::Put(o, "label", m.label);
  json::Put(o, "ranked", m.ranked);
  json::Put(o, "roles", m.roles);
  // Leaving this key out loses nothing on the way back, as readRow takes a missing "arena" as
  // false.
  json::PutOmitEmpty(o, "arena", m.arena);
  json::Put(o, "mapId", m.mapId);
  json::PutList(o, "gameModes", m.gameModes);
  json::Put(o, "guide", m.guide);
  return o;
}

Result<std::vector<ScoutMode>> DecodeScoutModes(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value that
  // must be tested before use.
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return tableError("game-mode catalog", "not valid JSON");
  if (!doc.is_array()) return tableError("game-mode catalog", "not a list");
  std::vector<ScoutMode> rows;
  for (const Json& j : doc) {
    ScoutMode row;
    std::string why;
    // The first bad row rejects the whole catalog; no partial list is returned.
    if (!readRow(j, row, why)) return tableError("game-mode catalog", why);
    rows.push_back(std::move(row));
  }
  // Runs after the loop because the check for repeated queue ids needs the complete list.
  Status valid = ValidateScoutModes(rows);
  if (!valid.ok()) return valid.error();
  return rows;
}

// Checks values where readRow checks shape: a queueId of 0 or an empty label decodes well and is
// refused here. Stops at the first problem and names the queue.
Status ValidateScoutModes(const std::vector<ScoutMode>& rows) {
  if (rows.empty()) return tableError("game-mode catalog", "no rows");
  std::set<int> seen;
  for (const ScoutMode& row : rows) {
    const std::string at = "queue " + std::to_string(row.queueId) + ": ";
    if (row.queueId <= 0) return tableError("game-mode catalog", at + "queue id not above 0");
    // insert() reports false in `second` when the id was already there.
    if (!seen.insert(row.queueId).second) {
      return tableError("game-mode catalog", at + "queue id repeated");
    }
    if (row.label.empty()) return tableError("game-mode catalog", at + "empty label");
    if (row.mapId <= 0) return tableError("game-mode catalog", at + "map id not above 0");
    if (row.gameModes.empty()) return tableError("game-mode catalog", at + "no game modes");
    for (const std::string& m : row.gameModes) {
      if (m.empty()) return tableError("game-mode catalog", at + "empty game mode");
    }
    if (row.guide.empty()) return tableError("game-mode catalog", at + "empty guide mode");
  }
  return Status::Ok();
}

Result<std::map<int, std::string>> DecodeChampionRoles(std::string_view text) {
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return tableError("champion-class table", "not valid JSON");
  if (!doc.is_object() || doc.empty()) {
    return tableError("champion-class table", "not a non-empty object");
  }
  std::map<int, std::string> roles;
  for (const auto& [key, value] : doc.items()) {
    int id = 0;
    // Six digits at most keep the id below 1000000, so the int cannot overflow. Refusing a leading
    // zero rules out id 0 and keeps "1" and "01" from naming the same champion.
    bool digits = !key.empty() && key.size() <= 6 && key[0] != '0';
    for (char c : key) {
      // Once false, it stays false and the id stops growing: "103" builds 1, 10, 103, while "1a3"
      // stops at 1 and is refused after the loop.
      digits = digits && c >= '0' && c <= '9';
      if (digits) id = id * 10 + (c - '0');
    }
    if (!digits) return tableError("champion-class table", "key is not a champion id: " + key);
    // is_string() must come first, because get<std::string>() throws on any other type.
    if (!value.is_string() || !kClasses.count(value.get<std::string>())) {
      return tableError("champion-class table", "unknown class for champion " + key);
    }
    roles[id] = value.get<std::string>();
  }
  return roles;
}

// Decodes both tables anew and discards the rows, leaving the cached copies alone. Calling it
// early turns what would be an abort at the first lookup into an error the caller can handle.
Status CheckEmbeddedTables() {
  Result<std::vector<ScoutMode>> rows = DecodeScoutModes(kScoutModesJSON);
  if (!rows.ok()) return rows.error();
  Result<std::map<int, std::string>> roles = DecodeChampionRoles(kChampionRolesJSON);
  if (!roles.ok()) return roles.error();
  return Status::Ok();
}

const std::vector<ScoutMode>& ScoutModes() {
  static const std::vector<ScoutMode> rows = loadScoutModes();
  return rows;
}

// Null for a queue the catalog does not list, such as 700. The pointer leads into the static list,
// so callers may keep it and must not free it.
const ScoutMode* ScoutModeFor(int queueId) {
  for (const ScoutMode& row : ScoutModes()) {
    if (row.queueId == queueId) return &row;
  }
  return nullptr;
}

// An unlisted queue counts as not Arena; with the present table only 1700 and 1710 give true.
bool IsArenaQueue(int queueId) {
  const ScoutMode* row = ScoutModeFor(queueId);
  return row != nullptr && row->arena;
}

// Empty for an unknown id. Otherwise the view points into the cached map, so it outlives the call
// without a copy.
std::string_view ChampionClass(int championId) {
  const auto& roles = championRoles();
  auto it = roles.find(championId);
  return it == roles.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace mq::core
