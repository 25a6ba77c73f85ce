// Headless Chromium on the mailbox's web pages: log in, write a mail whose
// subject and text hold markup, find it in the mail list, read it back (the
// markup must show as text and nothing of it may run), read it through the
// JSON API, erase it; then the sysop page after the sysop check.
//
// Environment: TARN_URL (http://127.0.0.1:PORT), TARN_BOX (the box call),
// TARN_CALL, TARN_PASSWORD,
// TARN_SYSOP, TARN_SYSOP_PASSWORD (TTY password of the sysop call),
// TARN_SYSOP_SECRET (line 1 of passwd.trn), TARN_SHOTS (folder of the
// screenshots), CHROMIUM (the browser; default /usr/bin/chromium). Exit status 0 when
// everything held; each failure is printed.
'use strict';
const { chromium } = require('playwright-core');
const path = require('path');

const env = process.env;
const base = env.TARN_URL;
const shots = env.TARN_SHOTS;
const SUBJECT = '<script>window.hit = 1</script> <b>bold?</b>';
const TEXT = '<img src=x onerror="window.hit = 2">\nsecond line & "quotes"\n\nafter an empty line';

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.log('FAILED: ' + what);
  } else {
    console.log('ok: ' + what);
  }
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, name), fullPage: true });
}

async function login(page, call, password) {
  await page.goto(base + '/');
  await page.fill('input[name=call]', call);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL('**/mail'), page.click('form.login button')]);
}

async function user(browser) {
  const context = await browser.newContext({ viewport: { width: 980, height: 640 } });
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());

  await page.goto(base + '/mail');
  check(page.url().endsWith('/login'), 'a page without a session leads to the login');
  await page.fill('input[name=call]', env.TARN_CALL);
  await page.fill('input[name=password]', 'wrong');
  await page.click('form.login button');
  check((await page.textContent('main')).includes('login incorrect.'), 'a wrong TTY password is refused');
  await shot(page, 'web-login.png');

  await login(page, env.TARN_CALL, env.TARN_PASSWORD);
  const cookies = await context.cookies();
  const c = cookies.find((x) => x.name === 'tarnsession');
  check(c && c.httpOnly && c.sameSite === 'Strict', 'the session cookie is HttpOnly and SameSite=Strict');

  await page.goto(base + '/send');
  // A call without @ needs a known home mailbox (MYBBS), as SEND has it.
  await page.fill('input[name=to]', env.TARN_CALL + ' @ ' + env.TARN_BOX);
  await page.fill('input[name=subject]', SUBJECT);
  await page.fill('textarea[name=text]', TEXT);
  await shot(page, 'web-write.png');
  await page.click('form.send button');
  const answer = await page.textContent('main pre');
  check(answer.includes('Saved'), 'SEND answers "Saved": ' + answer.trim());

  await page.goto(base + '/mail');
  const link = page.locator('main pre a').first();
  const line = await page.textContent('main pre');
  check(line.includes('<script>window.hit'), 'the mail list shows the subject as written');
  await shot(page, 'web-mail.png');
  await link.click();
  await page.waitForURL('**/read?**');
  const shown = await page.textContent('main pre');
  check(shown.includes('<img src=x onerror="window.hit = 2">'), 'the text shows its markup as text');
  check(shown.includes('second line & "quotes"\n\nafter an empty line'), 'ampersand, quotes and the empty line kept');
  check((await page.locator('main img').count()) === 0 && (await page.locator('main b').count()) === 0,
        'no element came from the mail');
  check((await page.evaluate(() => window.hit)) === undefined, 'nothing of the mail ran');
  await shot(page, 'web-read.png');

  const api = await page.evaluate(async () => (await fetch('/api/read?board=' + encodeURIComponent(
    new URL(location.href).searchParams.get('board')) + '&n=' + new URL(location.href).searchParams.get('n'))).json());
  check(api.text && api.text.includes(SUBJECT) && api.text.includes('onerror="window.hit = 2"'),
        'the JSON API gives the text unescaped');

  await page.click('form.erase button');
  check((await page.textContent('main')).length > 0, 'the erase is answered');
  await page.goto(base + '/api/mail');
  const after = JSON.parse(await page.textContent('body'));
  check(Array.isArray(after.lines), 'the API lists the mail');
  await context.close();
}

async function sysop(browser) {
  const context = await browser.newContext({ viewport: { width: 980, height: 900 } });
  const page = await context.newPage();
  await login(page, env.TARN_SYSOP, env.TARN_SYSOP_PASSWORD);
  await page.goto(base + '/sysop');
  const challenge = await page.textContent('main form p');
  const numbers = challenge.split('>')[1].trim().split(/\s+/).map(Number);
  const secret = env.TARN_SYSOP_SECRET;
  await page.fill('input[name=answer]', numbers.map((n) => secret[n - 1]).join(''));
  await Promise.all([page.waitForURL('**/sysop'), page.click('main form button')]);
  const text = await page.textContent('main');
  check(text.includes('Tasks') && text.includes('Log book') && text.includes(env.TARN_SYSOP),
        'the sysop page shows tasks, links, queues and the log');
  await shot(page, 'web-sysop.png');
  await context.close();
}

(async () => {
  // Playwright starts Chromium headless (and without its sandbox); the
  // other flags keep it from reaching out to the network on its own.
  const browser = await chromium.launch({
    executablePath: env.CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    await user(browser);
    await sysop(browser);
  } catch (e) {
    failures++;
    console.log('FAILED: ' + (e && e.stack ? e.stack : e));
  } finally {
    await browser.close();
  }
  process.exit(failures ? 1 : 0);
})();
