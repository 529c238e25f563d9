let resolved: string | null = null;

/**
 * The web view's default locale: what its own date and number formatting uses when no locale is named. Every
 * locale-dependent function of the page asks here, so tests pin it instead of inheriting the machine's LANG.
 */
export function defaultLocale(): string {
  // The web view's locale does not change while the page lives; asking the locale data builds a formatter.
  if (resolved === null) {
    try {
      resolved = new Intl.DateTimeFormat().resolvedOptions().locale;
    } catch {
      resolved = 'en';
    }
  }
  return resolved;
}
