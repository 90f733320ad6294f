// Product settings shown by the interface. Build settings (Vite environment), with the product's
// own values as defaults.

// The product page on the maker's web site.
export const PRODUCT_HOME_URL: string =
  (import.meta.env.VITE_QL_HOME_URL as string | undefined) || 'https://quillorant.com/';

// The maker's name in the copyright notice.
export const MAKER_NAME: string = (import.meta.env.VITE_QL_MAKER_NAME as string | undefined) || 'Quillorant';
