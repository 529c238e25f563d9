// Keys whose English text arrives with the view that shows them. The list only shrinks: a key that gets its
// text leaves it (a test refuses a listed key with text and an unlisted key without).
import type { TranslationKey } from './en';

export const PENDING_KEYS: readonly TranslationKey[] = [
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
