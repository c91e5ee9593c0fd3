/*
 * Turns the embedded JSON table into a map from champion id to name and answers lookups from it.
 * DecodeChampions does all the checking and accepts or rejects a table as a whole. Champions runs
 * it once through loadChampions and keeps the result for the life of the program, and the lookups
 * go through that map. CheckEmbeddedTables decodes the same text again on its own, because the
 * shared map has already turned any error into an empty table.
 */
#include "guides/champions.h"

#include <nlohmann/json.hpp>
#include <set>

namespace mq::guides {

// The guide service's names, not the game's display names.
const std::string_view kChampionsJSON = R"json(
{
"1":"ANNIE","2":"OLAF","3":"GALIO","4":"TWISTED_FATE","5":"XIN_ZHAO","6":"URGOT","7":"LE_BLANC",
"8":"VLADIMIR","9":"FIDDLESTICKS","10":"KAYLE","11":"MASTER_YI","12":"ALISTAR","13":"RYZE",
"14":"SION","15":"SIVIR","16":"SORAKA","17":"TEEMO","18":"TRISTANA","19":"WARWICK","20":"NUNU",
"21":"MISS_FORTUNE","22":"ASHE","23":"TRYNDAMERE","24":"JAX","25":"MORGANA","26":"ZILEAN",
"27":"SINGED","28":"EVELYNN","29":"TWITCH","30":"KARTHUS","31":"CHOGATH","32":"AMUMU",
"33":"RAMMUS","34":"ANIVIA","35":"SHACO","36":"DR_MUNDO","37":"SONA","38":"KASSADIN",
"39":"IRELIA","40":"JANNA","41":"GANGPLANK","42":"CORKI","43":"KARMA","44":"TARIC",
"45":"VEIGAR","48":"TRUNDLE","50":"SWAIN","51":"CAITLYN","53":"BLITZCRANK","54":"MALPHITE",
"55":"KATARINA","56":"NOCTURNE","57":"MAOKAI","58":"RENEKTON","59":"JARVANIV","60":"ELISE",
"61":"ORIANNA","62":"WUKONG","63":"BRAND","64":"LEE_SIN","67":"VAYNE","68":"RUMBLE",
"69":"CASSIOPEIA","72":"SKARNER","74":"HEIMERDINGER","75":"NASUS","76":"NIDALEE","77":"UDYR",
"78":"POPPY","79":"GRAGAS","80":"PANTHEON","81":"EZREAL","82":"MORDEKAISER","83":"YORICK",
"84":"AKALI","85":"KENNEN","86":"GAREN","89":"LEONA","90":"MALZAHAR","91":"TALON","92":"RIVEN",
"96":"KOGMAW","98":"SHEN","99":"LUX","101":"XERATH","102":"SHYVANA","103":"AHRI","104":"GRAVES",
"105":"FIZZ","106":"VOLIBEAR","107":"RENGAR","110":"VARUS","111":"NAUTILUS","112":"VIKTOR",
"113":"SEJUANI","114":"FIORA","115":"ZIGGS","117":"LULU","119":"DRAVEN","120":"HECARIM",
"121":"KHAZIX","122":"DARIUS","126":"JAYCE","127":"LISSANDRA","131":"DIANA","133":"QUINN",
"134":"SYNDRA","136":"AURELION_SOL","141":"KAYN","142":"ZOE","143":"ZYRA","145":"KAISA",
"147":"SERAPHINE","150":"GNAR","154":"ZAC","157":"YASUO","161":"VELKOZ","163":"TALIYAH",
"164":"CAMILLE","166":"AKSHAN","200":"BELVETH","201":"BRAUM","202":"JHIN","203":"KINDRED",
"221":"ZERI","222":"JINX","223":"TAHM_KENCH","233":"BRIAR","234":"VIEGO","235":"SENNA",
"236":"LUCIAN","238":"ZED","240":"KLED","245":"EKKO","246":"QIYANA","254":"VI","266":"AATROX",
"267":"NAMI","268":"AZIR","350":"YUUMI","360":"SAMIRA","412":"THRESH","420":"ILLAOI",
"421":"REKSAI","427":"IVERN","429":"KALISTA","432":"BARD","497":"RAKAN","498":"XAYAH",
"516":"ORNN","517":"SYLAS","518":"NEEKO","523":"APHELIOS","526":"RELL","555":"PYKE","711":"VEX",
"777":"YONE","799":"AMBESSA","800":"MEL","804":"YUNARA","875":"SETT","876":"LILLIA",
"887":"GWEN","888":"RENATA","893":"AURORA","895":"NILAH","897":"KSANTE","901":"SMOLDER",
"902":"MILIO","904":"ZAAHEN","910":"HWEI","950":"NAAFIRI"
}
)json";

namespace {

Error tableError(std::string_view what) { return NewError("champion table: " + std::string(what)); }

// Accepts upper-case letters, digits and single underscores between words: "LEE_SIN" passes, while
// "LEE__SIN", "_LEE" and "Lee" fail. The empty name is refused first, since front and back need at
// least one character.
bool validName(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  char prev = 0;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok || (c == '_' && prev == '_')) return false;
    prev = c;
  }
  return true;
}

// Drops the error and yields an empty map, so lookups need no error path; the reason for a failure
// is available from CheckEmbeddedTables.
std::map<int, std::string> loadChampions() {
  Result<std::map<int, std::string>> table = DecodeChampions(kChampionsJSON);
  return table.ok() ? std::move(table).value() : std::map<int, std::string>{};
}

}  // namespace

Result<std::map<int, std::string>> DecodeChampions(std::string_view text) {
  // The last argument turns parse exceptions off; malformed text yields a discarded value instead,
  // which the next line tests.
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return tableError("not valid JSON");
  if (!doc.is_object() || doc.empty()) return tableError("not a non-empty object");
  std::map<int, std::string> table;
  std::set<std::string> names;
  for (const auto& [key, value] : doc.items()) {
    int id = 0;
    // Six digits at most keep the id within 999999, so the sum below cannot overflow an int.
    // Refusing a leading zero rules out id 0 and gives each id a single spelling, so "7" and "07"
    // cannot both name champion 7.
    bool digits = !key.empty() && key.size() <= 6 && key[0] != '0';
    for (char c : key) {
      digits = digits && c >= '0' && c <= '9';
      // For "103" the id grows 1, 10, 103. After the first other character the flag stays false
      // and the id is no longer touched.
      if (digits) id = id * 10 + (c - '0');
    }
    if (!digits) return tableError("key is not a champion id: " + key);
    // The type test must come first, because get_ref throws on a value that is not a string.
    if (!value.is_string() || !validName(value.get_ref<const std::string&>())) {
      return tableError("malformed name for champion " + key);
    }
    // The set's insert reports whether the name was new, so two ids sharing one name fail the
    // whole table.
    if (!names.insert(value.get<std::string>()).second) {
      return tableError("name repeated for champion " + key);
    }
    table[id] = value.get<std::string>();
  }
  return table;
}

// The local static is initialised once even when several threads call at the same time, and the
// returned reference stays valid until the program ends.
const std::map<int, std::string>& Champions() {
  static const std::map<int, std::string> table = loadChampions();
  return table;
}

// The view points into the shared map, which is never changed after loading, so callers may keep
// it without copying the text.
std::string_view ChampionName(int champion) {
  const auto& table = Champions();
  auto it = table.find(champion);
  return it == table.end() ? std::string_view() : std::string_view(it->second);
}

// An empty name can stand for "unknown" because validName lets no empty name into the table.
bool KnownChampion(int champion) { return !ChampionName(champion).empty(); }

Status CheckEmbeddedTables() {
  Result<std::map<int, std::string>> table = DecodeChampions(kChampionsJSON);
  if (!table.ok()) return table.error();
  return Status::Ok();
}

}  // namespace mq::guides
