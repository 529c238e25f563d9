// Keys whose English text arrives with the view that shows them. The list only shrinks: a key that gets its
// text leaves it (a test refuses a listed key with text and an unlisted key without).
import type { TranslationKey } from './en';

export const PENDING_KEYS: readonly TranslationKey[] = [
  // sim
  "sim.note",
  // charts
  "charts.allocation", "charts.other", "charts.negatives", "charts.needPrices", "charts.history",
  "charts.historyHint", "charts.noHistory", "charts.goToFacet", "charts.enlarge", "charts.peak", "charts.range",
  "charts.rangeAll", "charts.movements", "charts.peakWhole",
  // detail
  "detail.heldNow", "detail.previousPeak", "detail.belowPeak", "detail.atPeak", "detail.noRecord", "detail.analyse",
  // value
  "value.title", "value.shownIn", "value.total", "value.price", "value.vsCost", "value.vsCostWhy",
  "value.partialMark", "value.partialWhy", "value.atCost", "value.costScope", "value.costScopeWhy",
  "value.costsWithheld", "value.value", "value.refresh", "value.refreshing", "value.never", "value.asOf",
  "value.dataByCoinGecko", "value.lastSync", "value.unpriced", "value.assumedPeg", "value.partial",
  "value.needsGeckoId", "value.refreshFirst", "value.typePrice", "value.typePriceFor", "value.typePriceWhy",
  "value.rate", "value.rateFrom", "value.noRate", "value.noRateWhy", "value.typeRate", "value.typeRateFor",
  "value.typeRateWhy", "value.refreshed", "value.noFiat", "value.pricedBy", "value.disclaimerOpen",
  "value.disclaimerTitle", "value.disclaimerBody", "value.disclaimerAdvice", "value.disclaimerKey",
  "value.disclaimerClose", "value.refreshNow", "value.stale", "value.skipped", "value.unavailable",
  "value.unavailableWhy", "value.unavailableCovered", "value.staleWhy", "value.stalePrices", "value.quotedInWhy",
  "value.openDifference", "value.freezeWhy", "value.cooldownWhy",
  // import
  "import.skipTyped", "import.writing", "import.choose2", "import.check", "import.recognised",
  "import.recognisedWhy", "import.described", "import.title", "import.whichFile", "import.lead", "import.choose",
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
  // curve
  "curve.title", "curve.lead", "curve.tooFew", "curve.partial", "curve.highest", "curve.lowest",
  // portfolio
  "portfolio.holdings", "portfolio.showHeld", "portfolio.showEver", "portfolio.quantity",
  "portfolio.avgBuy", "portfolio.avgSell", "portfolio.realizedPnl", "portfolio.noBasis", "portfolio.unpricedFees",
  "portfolio.unpricedFeesWhy", "portfolio.gapOpen", "portfolio.gapClose", "portfolio.gapArrival",
  "portfolio.gapDrawn", "portfolio.gapProceeds", "portfolio.gapPrice", "portfolio.gapSave", "portfolio.gapSaved",
  "portfolio.gapTotal", "portfolio.gapConfirmAsk", "portfolio.gapConfirm", "portfolio.gapCancel",
  "portfolio.gapConfirmWhat", "portfolio.gapWritten", "portfolio.gapUndo", "portfolio.gapUndone",
  "portfolio.gapUnexplained", "portfolio.gapUnexplainedWhy", "portfolio.gapByHand", "portfolio.gapEmpty",
  "portfolio.noBasisTitle", "portfolio.noBasisHint", "portfolio.byVenue", "portfolio.venue", "portfolio.quotes",
  "portfolio.empty", "portfolio.balances", "portfolio.groupBy", "portfolio.groupVenue", "portfolio.groupAsset",
  "portfolio.unrealized", "portfolio.unrealizedHint", "portfolio.openQuantity",
  "portfolio.avgCost", "portfolio.priceNow", "portfolio.costValue", "portfolio.marketValue", "portfolio.difference",
  "portfolio.someUnpriced",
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
  // invested
  "invested.title", "invested.none", "invested.opening", "invested.now", "invested.difference",
  "invested.incomplete", "invested.missing", "invested.lookUp", "invested.looking", "invested.todayRate",
  "invested.valueIncomplete", "invested.filledRates", "invested.filledCoin", "invested.coinFailed",
  "invested.coinsLeft", "invested.without", "invested.base", "invested.deposited", "invested.withdrawnRow",
  "invested.fixInReport", "invested.inReport", "invested.src.typed", "invested.src.day", "invested.src.today",
  "invested.src.price", "invested.src.rate", "invested.col.date", "invested.col.kind", "invested.col.venue",
  "invested.col.coin", "invested.col.amount", "invested.col.unit", "invested.col.value", "invested.col.source",
  "invested.typePrice", "invested.typePriceFor", "invested.save", "invested.lead", "invested.differenceSince",
  "invested.allTime", "invested.inCurrency", "invested.stripDiff", "invested.stripReport", "invested.why1",
  "invested.why2", "invested.why3", "invested.why4", "invested.why5",
  // start
  "start.title", "start.intro", "start.notWallet", "start.notWalletBody", "start.step1", "start.step1Body",
  "start.step2", "start.step2Body", "start.step3", "start.step3Body", "start.go", "start.done", "start.locked2",
  "start.locked3", "start.alsoTransfers", "start.orImport",
];
