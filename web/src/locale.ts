/**
 * The web view's default locale: what its own date and number formatting uses when no locale is named. Every
 * locale-dependent function of the page asks here, so tests pin it instead of inheriting the machine's LANG.
 */
export function defaultLocale(): string {
  try {
    return new Intl.DateTimeFormat().resolvedOptions().locale;
  } catch {
    return 'en';
  }
}
