/** The product name: the one definition every text and title uses. */
export const BRAND = 'Trevla';
