// Keys whose English text arrives with the view that shows them. The list only shrinks: a key that gets its
// text leaves it (a test refuses a listed key with text and an unlisted key without).
import type { TranslationKey } from './en';

export const PENDING_KEYS: readonly TranslationKey[] = [];
