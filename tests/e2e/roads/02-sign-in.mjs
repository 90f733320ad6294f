// Sign-in and the Account screen, every screen through the menu bar, and a tray choice that the
// pages ignore.
import assert from 'node:assert/strict';
import { freshHome, addUser, waitFor } from '../lib/program.mjs';
import {
  MENU, MENU_OF_SCREEN, SCREEN_HEADING, chooseMenu, mainShown, pageCaughtUp, recordNav, screenTitle, startHandedOver, trayChoose,
} from '../lib/flows.mjs';

const EMAIL = 'ann.example@example.com';
const NAME = 'Ann Example';
const PASSWORD = 'correct horse battery';

// Starts the program with an account in its service and gives main's page once main shows.
async function started(t, tag) {
  const home = freshHome(t, tag);
  addUser(home, EMAIL, NAME, PASSWORD);
  const { program, page } = await startHandedOver(t, home);
  await page.waitForSelector('input[type=email]', { timeout: 10000 });
  return { program, page };
}

async function typeSignIn(page, email, password) {
  await page.type('input[type=email]', email);
  await page.type('input[type=password]', password);
  await page.click('button[type=submit]');
}

const rows = (page) =>
  page.evaluate(() => document.body.innerText.split('\n').map((l) => l.trim()).filter(Boolean));

export const tests = [
  {
    name: 'sign-in with the typed e-mail and password reaches the Account screen with the name and e-mail',
    async run(t) {
      const { program, page } = await started(t, 'signin');
      // Typed with capitals: the page sends it in lower case.
      await typeSignIn(page, 'Ann.Example@Example.COM', PASSWORD);
      await waitFor(async () => (await screenTitle(page)) === 'Account', { timeout: 10000, what: 'the Account screen' });
      await waitFor(async () => (await rows(page)).includes(NAME), { timeout: 10000, what: 'the profile' });
      const text = await rows(page);
      assert.equal(text[text.indexOf('Name') + 1], NAME);
      assert.equal(text[text.indexOf('Email') + 1], EMAIL);

      // The service now holds the signed-in identity.
      const me = await (await fetch('http://127.0.0.1:8001/v2/user/me')).json();
      assert.equal(me.email, EMAIL);
      assert.equal(me.registered, true);

      // The sign-in installed the menu once more: it still works, and a choice arrives once.
      const navs = await recordNav(page);
      await chooseMenu(program, 'Tools', 'Queue');
      await waitFor(async () => (await screenTitle(page)) === 'Queue', { timeout: 5000, what: 'the Queue screen' });
      // A second choice: its event comes after any second copy of the first.
      await chooseMenu(program, 'Manage', 'Settings');
      await waitFor(async () => (await navs()).includes('settings'), { timeout: 5000, what: 'nav "settings"' });
      assert.deepEqual(await navs(), ['queue', 'settings']);
    },
  },
  {
    name: 'a wrong password shows the login failure and keeps the typed fields',
    async run(t) {
      const { page } = await started(t, 'wrongpw');
      // What the service answers a wrong password, asked directly.
      const refusal = await fetch('http://127.0.0.1:8001/v2/public/users/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: EMAIL, password: 'not it' }),
      });
      const expected = `Login failed (${refusal.status}): ${(await refusal.text()).slice(0, 160)}`;
      assert.equal(refusal.status, 401);

      await typeSignIn(page, EMAIL, 'not it');
      const alert = await page.waitForSelector('[role=alert]', { timeout: 10000 });
      assert.equal(await alert.evaluate((e) => e.textContent), expected);
      assert.equal(await page.$eval('input[type=email]', (e) => e.value), EMAIL);
      assert.equal(await page.$eval('input[type=password]', (e) => e.value), 'not it');
      assert.equal(await page.evaluate(() => document.querySelector('h1')), null, 'still the sign-in screen');
      assert.equal(await page.$eval('button[type=submit]', (e) => e.textContent), 'Log in');
    },
  },
  {
    name: 'every screen through the menu bar, and tray Open on Queue stays on Queue',
    timeout: 90000,
    async run(t) {
      const { program, page } = await started(t, 'menus');
      const navs = await recordNav(page);
      // Every item of the menu bar but Quit opens a screen.
      const items = Object.entries(MENU).flatMap(([top, names]) => names.map((name) => `${top} › ${name}`));
      assert.deepEqual(Object.values(MENU_OF_SCREEN).map((path) => path.join(' › ')), items.filter((i) => i !== 'File › Quit'));
      const ids = Object.keys(MENU_OF_SCREEN);
      assert.deepEqual(Object.keys(SCREEN_HEADING).sort(), [...ids].sort());
      for (const id of ids) {
        await chooseMenu(program, ...MENU_OF_SCREEN[id]);
        await waitFor(async () => (await screenTitle(page)) === SCREEN_HEADING[id], {
          timeout: 5000,
          what: `the ${id} screen (shows ${await screenTitle(page)})`,
        });
      }
      assert.deepEqual(await navs(), ids, 'one nav event per choice, with its identifier');

      await chooseMenu(program, 'Tools', 'Queue');
      await waitFor(async () => (await screenTitle(page)) === 'Queue', { timeout: 5000, what: 'the Queue screen' });
      await trayChoose(program, 'open');
      await waitFor(async () => (await navs()).at(-1) === 'open', { timeout: 5000, what: 'nav "open"' });
      await pageCaughtUp(page);
      assert.equal(await screenTitle(page), 'Queue', 'the pages ignore the tray choice');
      assert.ok(mainShown(program), 'main is shown');
    },
  },
];
