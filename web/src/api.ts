// The page's single door to the core: one wrapper per command (generated from the core's command list), the
// records that cross the boundary, the error record and the one rule that turns any failure into a line of text.
// Views import from here and never call the shell's primitive themselves.
import { isApiError } from './api-invoke';
import { composeKey, fill, type T } from './i18n';

export * from './api-types';
export * from './api-commands';
export { invoke, isApiError, MESSAGE_HANDLER, whenQuiet } from './api-invoke';

/**
 * The line the error banner shows for a failure:
 * 1. an `in_use` error naming what is still in use: only the catalogue's sentence, filled from `args`;
 * 2. any other error record: the catalogue's heading for its kind, ": " and the core's message as sent;
 * 3. anything else (plain text from the shell, a thrown error): its own text.
 */
export function errorText(failure: unknown, t: T): string {
  if (isApiError(failure)) {
    const args = Array.isArray(failure.args) ? failure.args : [];
    if (failure.kind === 'in_use' && args.length > 0) return fill(t('error.in_use'), ...args.map(String));
    const key = composeKey('error.', String(failure.kind));
    const heading = key ? t(key) : String(failure.kind);
    return `${heading}: ${String(failure.message)}`;
  }
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
