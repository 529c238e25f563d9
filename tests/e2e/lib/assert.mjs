import { isDeepStrictEqual, inspect } from 'node:util';

export function equal(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) {
    throw new Error(`${what}: expected ${inspect(expected)}, got ${inspect(actual)}`);
  }
}

export function ok(value, what) {
  if (!value) throw new Error(`${what}: got ${inspect(value)}`);
}
