/** The product name: the one definition every text and title uses. */
export const BRAND = 'Trevla';

/** The maker's web site, fixed when the page is built. */
export const SITE: string = __TREVLA_SITE__;

/** The site as a reader writes it in a sentence: without the scheme and the trailing slash. */
export const SITE_NAME: string = SITE.replace(/^https?:\/\//i, '').replace(/\/+$/, '');
