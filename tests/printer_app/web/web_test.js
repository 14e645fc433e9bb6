// Drives the Printer Application's web interface in Debian's chromium (puppeteer-core, which
// brings no browser of its own): loads the home and printer pages, changes printing defaults in
// the form and submits it, checks that the settings carry their labels, and saves a screenshot of
// every step.
//
//   node web_test.js BASE_URL PRINTER SCREENSHOT_FOLDER PROFILE_FOLDER
'use strict';
const puppeteer = require('puppeteer-core');

const [baseUrl, printer, shots, profile] = process.argv.slice(2);

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1200, height: 900});

    const home = await page.goto(`${baseUrl}/`, {waitUntil: 'load'});
    check(home.ok(), `home page: HTTP ${home.status()}`);
    check(await page.$(`a[href="/${printer}/"]`) !== null, `home page has no link to printer ${printer}`);
    await page.screenshot({path: `${shots}/home.png`, fullPage: true});

    const status = await page.goto(`${baseUrl}/${printer}/`, {waitUntil: 'load'});
    check(status.ok(), `printer page: HTTP ${status.status()}`);
    check((await page.content()).includes('Kelvane'), 'printer page does not name the model');
    await page.screenshot({path: `${shots}/printer.png`, fullPage: true});

    const form = await page.goto(`${baseUrl}/${printer}/printing`, {waitUntil: 'load'});
    check(form.ok(), `printing defaults page: HTTP ${form.status()}`);
    await page.screenshot({path: `${shots}/printing-before.png`, fullPage: true});
    // The settings read as the print dialog of the CUPS queue words them, not as keywords, and a
    // number says its range.
    const labels = await page.$$eval('th', (cells) => cells.map((cell) => cell.textContent.trim()));
    for (const label of ['Color Matching:', 'Improve Gray:', 'Toner Save:', 'Special Red:', 'Brightness (-20 to 20):']) {
      check(labels.includes(label), `the printing defaults page has no label "${label}" (it has: ${labels.join(' ')})`);
    }
    for (const keyword of ['color-matching:', 'improve-gray:', 'toner-save:', 'red-key:']) {
      check(!labels.includes(keyword), `the printing defaults page shows the bare keyword "${keyword}"`);
    }
    const vivid = await page.$eval('select[name="color-matching"] option[value="vivid"]', (option) => option.textContent);
    check(vivid === 'Vivid', `the color matching choice vivid reads "${vivid}"`);
    await page.click('input[name="print-color-mode"][value="monochrome"]');
    await page.select('select[name="color-matching"]', 'vivid');
    await page.$eval('input[name="brightness"]', (input) => { input.value = '-7'; });
    const toner = await page.$('input[name="toner-save"]');
    if (!(await toner.evaluate((input) => input.checked))) await toner.click();
    await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.click('input[type="submit"]')]);
    await page.screenshot({path: `${shots}/printing-saved.png`, fullPage: true});
    check(!(await page.content()).includes('Invalid form'), 'the form was refused');
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`web test: ${error.message}`);
  process.exit(1);
});
