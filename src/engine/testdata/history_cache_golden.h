// A history cache file written by hand from the format's rules: one player (the entry key is
// the HMAC-SHA256 of "puuid-alice" under 32 bytes of 0x01), pages "0", "100" and "20" in
// byte order, roster names emptied, no request bookkeeping, empty lists as null.
#pragma once

namespace mq::engine::testdata {

inline constexpr char kGoldenHistoryCache[] =
    R"({"schema":3,"entries":{"d090501ccfbecc6d406bd9d773befd7fb635305138de6eb36676963b06189fed":)"
    R"({"updatedAt":"2026-01-01T00:00:00.25Z","pages":{)"
    R"("0":{"matches":[{"gameId":7,"playedAt":"2026-01-01T10:00:00Z","queueId":420,"championId":1,)"
    R"("win":true,"kills":1,"deaths":2,"assists":3,"duration":1800,"gold":null,"damage":null,)"
    R"("cs":null,"items":[1055,null,null,null,null,null,null],"spell1":4,"spell2":null,)"
    R"("mapId":11,"position":"MIDDLE","lane":"","earlyEnd":null,"runeIds":null,)"
    R"("runePrimary":null,"runeSecondary":null,"championLevel":null,"damageTaken":null,)"
    R"("visionScore":null,"wardsPlaced":null,"wardsKilled":null,"controlWards":null,)"
    R"("tripleKills":null,"quadraKills":null,"pentaKills":null,"participation":null,)"
    R"("roster":[{"participantId":1,"teamId":100,"championId":1,"displayName":"","target":true},)"
    R"({"participantId":2,"teamId":200,"championId":2,"displayName":"","target":false}]}],)"
    R"("meta":{"returned":1,"parsed":1,"excluded":0,"reasons":{"queue":2},)"
    R"("fetchedAt":"2026-01-01T00:00:00Z","scope":"mixed"},"offset":0,"nextOffset":20,)"
    R"("hasMore":true},)"
    R"("100":{"matches":null,"meta":{"returned":0,"parsed":0,"excluded":0,"fetchedAt":null,)"
    R"("scope":""},"offset":100,"nextOffset":100,"hasMore":false,"limitReason":"end"},)"
    R"("20":{"matches":null,"meta":{"returned":0,"parsed":0,"excluded":0,"fetchedAt":null,)"
    R"("scope":""},"offset":20,"nextOffset":40,"hasMore":true}}}}})";

}  // namespace mq::engine::testdata
