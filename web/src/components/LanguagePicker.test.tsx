// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import { App } from '../App';
import { en, LOCALE_FLAGS, LOCALE_NAMES, LOCALES, translator } from '../i18n';
import { installDefaults, mocked } from '../testing/fakeApi';

vi.mock('../api', async (importOriginal) => {
  const { mockFactory } = await import('../testing/fakeApi');
  return mockFactory(await importOriginal());
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** The menu's own button: it carries the current language's flag and name. */
const menuButton = () => screen.getByRole('button', { name: en['app.language'] });
const shown = (el: Element) => ({ flag: el.querySelector('img.flag')?.getAttribute('src'), name: el.textContent });

beforeEach(() => {
  installDefaults(api);
});

afterEach(() => {
  cleanup();
});

describe('language menu on the locked screen', () => {
  it('offers each language in order, every flag beside the language named in its own words', async () => {
    render(<App />);
    await settle();
    fireEvent.click(menuButton());
    expect(screen.getAllByRole('option').map(shown)).toEqual(
      LOCALES.map((l) => ({ flag: LOCALE_FLAGS[l], name: LOCALE_NAMES[l] })),
    );
    expect(screen.queryByRole('option', { name: LOCALE_NAMES.de })).toBeNull();
    expect(screen.queryByRole('option', { name: LOCALE_NAMES.fr })).toBeNull();
  });

  it.each(LOCALES)('choosing %s redraws the page in it at once and saves it in the look file', async (locale) => {
    render(<App />);
    await settle();
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole('option', { name: LOCALE_NAMES[locale] }));
    await settle();
    const t = translator(locale);
    expect(screen.getByRole('button', { name: t('app.unlock') })).toBeTruthy();
    expect(shown(screen.getByRole('button', { name: t('app.language') }))).toEqual({
      flag: LOCALE_FLAGS[locale],
      name: `${LOCALE_NAMES[locale]}▾`,
    });
    expect(document.documentElement.lang).toBe(locale);
    expect(mocked(api, 'setLook')).toHaveBeenCalledWith({ language: locale });
  });

  it('Serbian in Latin script reads the Bosnian texts under its own name and the Serbian flag', async () => {
    render(<App />);
    await settle();
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole('option', { name: 'Srpski (latinica)' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Otključaj' })).toBeTruthy();
    const button = screen.getByRole('button', { name: translator('sr-Latn')('app.language') });
    expect(shown(button)).toEqual({ flag: LOCALE_FLAGS.sr, name: 'Srpski (latinica)▾' });
  });

  it('ignores a look file naming a language that is not offered', async () => {
    mocked(api, 'look').mockResolvedValue({ language: 'de', theme: 'dark' });
    render(<App />);
    await settle();
    expect(mocked(api, 'look')).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: en['app.unlock'] })).toBeTruthy();
    expect(shown(menuButton()).name).toBe(`${LOCALE_NAMES.en}▾`);
    expect(document.documentElement.lang).toBe('en');
  });
});
