// The rune trees of the game data the page ships with, in Chinese: per tree its slots, per
// slot its runes. Only ids and names are kept; the icons are the rune icons of the game data.
const tree = (id, key, name, slots) => ({ id, key, name, slots: slots.map((runes) => runes.map(([rid, rkey, rname]) => ({ id: rid, key: rkey, name: rname }))) })

export const RUNE_TREES = Object.freeze([
  tree(8000, 'Precision', '精密', [
    [[8005, 'PressTheAttack', '强攻'], [8008, 'LethalTempo', '致命节奏'], [8021, 'FleetFootwork', '迅捷步法'], [8010, 'Conqueror', '征服者']],
    [[9101, 'AbsorbLife', '汲取生命'], [9111, 'Triumph', '凯旋'], [8009, 'PresenceOfMind', '气定神闲']],
    [[9104, 'LegendAlacrity', '传说：欢欣'], [9105, 'LegendHaste', '传说：急速'], [9103, 'LegendBloodline', '传说：血统']],
    [[8014, 'CoupDeGrace', '致命一击'], [8017, 'CutDown', '砍倒'], [8299, 'LastStand', '坚毅不倒']],
  ]),
  tree(8100, 'Domination', '主宰', [
    [[8112, 'Electrocute', '电刑'], [8128, 'DarkHarvest', '黑暗收割'], [9923, 'HailOfBlades', '丛刃']],
    [[8126, 'CheapShot', '恶意中伤'], [8139, 'TasteOfBlood', '血之滋味'], [8143, 'SuddenImpact', '猛然冲击']],
    [[8136, 'ZombieWard', '僵尸守卫'], [8120, 'GhostPoro', '幽灵魄罗'], [8138, 'EyeballCollection', '眼球收集器']],
    [[8135, 'TreasureHunter', '寻宝猎人'], [8105, 'RelentlessHunter', '无情猎手'], [8106, 'UltimateHunter', '究极猎人']],
  ]),
  tree(8200, 'Sorcery', '巫术', [
    [[8214, 'SummonAery', '召唤：艾黎'], [8229, 'ArcaneComet', '奥术彗星'], [8230, 'PhaseRush', '相位猛冲']],
    [[8224, 'AxiomArcanist', '公理秘术师'], [8226, 'ManaflowBand', '法力流系带'], [8275, 'NimbusCloak', '灵光披风']],
    [[8210, 'Transcendence', '超然'], [8234, 'Celerity', '迅捷'], [8233, 'AbsoluteFocus', '绝对专注']],
    [[8237, 'Scorch', '焦灼'], [8232, 'Waterwalking', '水上行走'], [8236, 'GatheringStorm', '风暴聚集']],
  ]),
  tree(8400, 'Resolve', '坚决', [
    [[8437, 'GraspOfTheUndying', '不灭之握'], [8439, 'Aftershock', '余震'], [8465, 'Guardian', '守护者']],
    [[8446, 'Demolish', '爆破'], [8463, 'FontOfLife', '生命源泉'], [8401, 'ShieldBash', '护盾猛击']],
    [[8429, 'Conditioning', '调节'], [8444, 'SecondWind', '复苏之风'], [8473, 'BonePlating', '骸骨镀层']],
    [[8451, 'Overgrowth', '过度生长'], [8453, 'Revitalize', '复苏'], [8242, 'Unflinching', '坚定']],
  ]),
  tree(8300, 'Inspiration', '启迪', [
    [[8351, 'GlacialAugment', '冰川增幅'], [8360, 'UnsealedSpellbook', '启封的秘籍'], [8369, 'FirstStrike', '先攻']],
    [[8306, 'HextechFlashtraption', '海克斯科技闪现罗网'], [8304, 'MagicalFootwear', '神奇之鞋'], [8321, 'CashBack', '现金回馈']],
    [[8313, 'TripleTonic', '三重药水'], [8352, 'TimeWarpTonic', '时间扭曲补药'], [8345, 'BiscuitDelivery', '饼干配送']],
    [[8347, 'CosmicInsight', '宇宙洞悉'], [8410, 'ApproachVelocity', '行近速率'], [8316, 'JackOfAllTrades', '万事通']],
  ]),
])

export const RUNE_NAMES = new Map(RUNE_TREES.flatMap((t) => [[t.id, t.name], ...t.slots.flat().map((r) => [r.id, r.name])]))
