// Keys whose English text arrives with the view that shows them. The list only shrinks: a key that gets its
// text leaves it (a test refuses a listed key with text and an unlisted key without).
import type { TranslationKey } from './en';

export const PENDING_KEYS: readonly TranslationKey[] = [
  // outcome
  "outcome.title", "outcome.lead", "outcome.kind", "outcome.won", "outcome.lost", "outcome.wonTotal",
  "outcome.lostTotal", "outcome.best", "outcome.worst", "outcome.of.spot", "outcome.of.futures",
  "outcome.from.spot", "outcome.from.futures", "outcome.evenWhy",
  // analysis
  "analysis.lead", "analysis.assets", "analysis.pairs", "analysis.selected", "analysis.tickSome",
  "analysis.pickAsset", "analysis.pickPair", "analysis.noEntries", "analysis.avgSell",
  "analysis.estimated", "analysis.now", "analysis.nowNote",
  "analysis.record", "analysis.recordNote", "analysis.top", "analysis.topNote", "analysis.atRecord",
  "analysis.previousRecord", "analysis.previousRecordNote", "analysis.neverHeld", "analysis.belowZero",
  "analysis.rises", "analysis.what", "analysis.tick", "analysis.when", "analysis.from", "analysis.to",
  "analysis.traded", "analysis.received", "analysis.organic", "analysis.newRecord",
  // insight
  "insight.title", "insight.belowRecord", "insight.atRecord", "insight.origin", "insight.neverSold",
  "insight.dormant", "insight.fees",
  // sim
  "sim.note",
  // fees
  "fees.title", "fees.lead", "fees.none", "fees.coin", "fees.paidOn", "fees.where", "fees.charges", "fees.total",
  "fees.on.spot", "fees.on.futures", "fees.on.futuresOther", "fees.on.transfer", "fees.on.other", "fees.perCoinWhy",
  // funding
  "funding.title", "funding.lead", "funding.none", "funding.market", "funding.where", "funding.intervals",
  "funding.paid", "funding.received", "funding.net", "funding.signWhy",
  // statement
  "statement.title", "statement.lead", "statement.none", "statement.opening", "statement.closing",
  "statement.movements", "statement.in", "statement.out", "statement.untouched", "statement.kind.TRANSFER_IN",
  "statement.kind.TRANSFER_OUT", "statement.kind.SPOT_BUY_IN", "statement.kind.SPOT_BUY_OUT",
  "statement.kind.SPOT_SELL_IN", "statement.kind.SPOT_SELL_OUT", "statement.kind.FEE", "statement.kind.FUNDING",
  "statement.kind.FUTURES_PNL", "statement.kind.FUTURES_MARGIN", "statement.kind.ADJUSTMENT",
  // export
  "export.title", "export.lead", "export.button", "export.working", "export.done", "export.rows", "export.totals",
  "export.nothing", "export.whatItWont", "export.year", "export.usePeriod",
  // report
  "report.title", "report.windowHint", "report.settledIn", "report.spot",
  "report.futures", "report.total", "report.empty", "report.matched", "report.matchedHint", "report.matchedNone",
  "report.matches", "report.gross", "report.feesIn", "report.net", "report.stillOpenCount", "report.stillOpen",
  "report.stillOpenHint", "report.matchedFeeWarning", "report.costs", "report.costsHint", "report.fees",
  "report.spotFees", "report.unpricedFees", "report.unpricedFeesWhy", "report.funding",
  // calc
  "calc.lead", "calc.pair", "calc.price", "calc.quantity", "calc.allHeld", "calc.allUnbought",
  "calc.allOfSale", "calc.allOpen", "calc.share", "calc.shareWhy", "calc.position", "calc.entryLong",
  "calc.entryShort", "calc.ifClosedNow", "calc.noPosition", "calc.manyPositions", "calc.positionHint",
  "calc.noPositionBasis", "calc.effect", "calc.ifSoldNow", "calc.betterThanTook",
  "calc.cheaperThanTook", "calc.dearerThanTook", "calc.moreCoins", "calc.fewerCoins", "calc.worseThanTook",
  "calc.noCostBasis", "calc.youGet", "calc.youPay", "calc.avgBuy", "calc.way", "calc.selling", "calc.buying",
  "calc.buyHint", "calc.afterBuy", "calc.atAverage", "calc.spent", "calc.lotCost", "calc.measureFrom",
  "calc.fromAll", "calc.lotLeft", "calc.allOfLot", "calc.avgBuyEver", "calc.avgSell", "calc.avgSellEver",
  "calc.openSells", "calc.thatSale", "calc.noOpenSells", "calc.buyBackInto", "calc.fromAllSales", "calc.saleLeft",
  "calc.noAverage", "calc.higher", "calc.lower", "calc.changeStep", "calc.decimals", "calc.decimalsHint",
  "calc.decimalsOther", "calc.solid", "calc.keep", "calc.keepWhy", "calc.keptFrom", "calc.solidHint", "calc.blur",
  "calc.blurHint", "calc.stepsHint", "calc.addStep", "calc.dropStep",
  // import
  "import.skipTyped", "import.writing", "import.choose2", "import.check", "import.recognised",
  "import.recognisedWhy", "import.described", "import.whichFile", "import.lead", "import.choose",
  "import.noVenue", "import.zoneFromName", "import.venueNeeded", "import.rows", "import.ready", "import.duplicates",
  "import.resemblingLead", "import.fromFile", "import.alreadyRecorded", "import.withFee", "import.recordedByHand",
  "import.slicesTogether", "import.leavingOut", "import.resemblingWhy", "import.balancesLead", "import.balanceNow",
  "import.balanceAfter", "import.balancesCheck", "import.shortWhy", "import.duplicatesWhy", "import.unreadable",
  "import.pairs", "import.agreeAssets", "import.feesInMovedCoin", "import.feesInMovedCoinRows",
  "import.feesInMovedCoinWhy", "import.agreeWhy", "import.problemsLead", "import.line", "import.copyFirst",
  "import.writeNoVenue", "import.noVenueWarning", "import.writePositions", "import.writeFunding",
  "import.doneFunding", "import.typedClashLead", "import.typedClashRecorded", "import.typedClashAccept",
  "import.typedClashWhy", "import.write", "import.writeMovements", "import.donePositions", "import.doneMovements",
  "import.done", "import.createdAssets", "import.linking", "import.linked", "import.unlinked",
  "import.tradesOnlyWarning",
  // cycles
  "cycles.why",
  // mapper
  "mapper.kind", "mapper.notesLead", "mapper.note.repeatedId", "mapper.note.symbolSaysQuantity",
  "mapper.note.notADirection", "mapper.note.sameAs", "mapper.note.missing", "mapper.note.movementFile",
  "mapper.note.noDateColumn", "mapper.note.ambiguousDate", "mapper.note.unknownDateFormat", "mapper.role.side",
  "mapper.role.price", "mapper.role.quantity", "mapper.role.asset", "mapper.role.amount", "mapper.kind.Positions",
  "mapper.role.ClosedAt", "mapper.role.ExitPrice", "mapper.role.RealizedPnl", "mapper.role.MarginMode",
  "mapper.kind.Funding", "mapper.role.FlowType", "mapper.role.Paid", "mapper.role.PaidAsset",
  "mapper.note.insidePaid", "mapper.kind.Trades", "mapper.kind.Deposits", "mapper.kind.Withdrawals",
  "mapper.role.Asset", "mapper.role.Status", "mapper.column", "mapper.role", "mapper.shape", "mapper.sample",
  "mapper.zone", "mapper.zoneWhy", "mapper.reuse", "mapper.saveAs", "mapper.savePlaceholder", "mapper.save",
  "mapper.role.Ignore", "mapper.role.Time", "mapper.role.Pair", "mapper.role.Base", "mapper.role.Quote",
  "mapper.role.Side", "mapper.role.Price", "mapper.role.Quantity", "mapper.role.Gross", "mapper.role.Fee",
  "mapper.role.FeeAsset", "mapper.role.ExternalId", "mapper.shape.Plain", "mapper.shape.NumberAndSymbol",
];
