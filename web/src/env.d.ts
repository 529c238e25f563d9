/** The maker's web site, fixed when the page is built. */
declare const __TREVLA_SITE__: string;
