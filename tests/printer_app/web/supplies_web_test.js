// A network printer's own state in the web interface, in Debian's chromium (puppeteer-core): the
// Supplies page shows each toner the SNMP test printer serves, by its name, colour and level (the
// bar's drawn width and its title, against the level read from the printer with Net-SNMP's
// snmpget); levels changed at the printer show on reload, and faults set and cleared there show
// and go in words on the printer's status page. Every wait polls the page against a deadline. A
// screenshot of every step goes to SCREENSHOT_FOLDER.
//
//   node supplies_web_test.js BASE_URL PRINTER SNMP_ADDRESS COMMAND_FIFO SCREENSHOT_FOLDER PROFILE_FOLDER
//
// COMMAND_FIFO is the standard input of snmp_test_printer (tests/tools/snmp_printer/).
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const puppeteer = require('puppeteer-core');

const [baseUrl, printer, snmpAddress, commandFifo, shots, profile] = process.argv.slice(2);

// How long a change at the printer may take to show: the application reads every 5 s.
const kShowsWithinMs = 30000;
// How long the test printer may take to serve what it was told (it rewrites one file).
const kServedWithinMs = 10000;

// prtMarkerSuppliesTable's and prtMarkerColorantTable's columns, device 1.
const kSuppliesEntry = '.1.3.6.1.2.1.43.11.1.1';
const kColorantValue = '.1.3.6.1.2.1.43.12.1.1.4.1';
const kErrorState = '.1.3.6.1.2.1.25.3.5.1.2.1';

// The colours PAPPL's Supplies page paints a bar of each colorant in (printer-webif.c), as
// chromium reports a computed background colour.
const kBarColors = {
  black: 'rgb(34, 34, 34)', cyan: 'rgb(0, 255, 255)', magenta: 'rgb(255, 0, 255)', yellow: 'rgb(255, 255, 0)',
};

// Every printer-state-reason the application sets from the printer, in the words of PAPPL's
// English strings.
const kReasonWords = {
  'cover-open': 'Cover open.', 'input-tray-missing': 'Paper tray missing.', 'media-empty': 'Out of paper.',
  'media-jam': 'Paper jam.', 'media-low': 'Replace paper soon.', 'offline': 'Offline.',
  'toner-empty': 'Out of toner.', 'toner-low': 'Toner low.',
};

function check(condition, what) {
  if (!condition) throw new Error(what);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Calls attempt() until it returns {done: true}, at most withinMs; the result's detail says what
// was last seen when the time ran out. Returns the seconds it took.
async function pollUntil(what, withinMs, attempt) {
  const start = Date.now();
  let last = 'nothing yet';
  while (Date.now() - start < withinMs) {
    const result = await attempt();
    if (result.done) return (Date.now() - start) / 1000;
    last = result.detail;
    await sleep(250);
  }
  throw new Error(`${what} not within ${withinMs / 1000} s; last seen: ${last}`);
}

// Net-SNMP's snmpget or snmpwalk against the test printer; the value as -Ov prints it.
function snmp(tool, oid) {
  const version = tool === 'snmpwalk' ? '-v2c' : '-v1';
  return childProcess.execFileSync(tool, [version, '-c', 'public', '-On', '-Ov', '-t', '1', '-r', '2', snmpAddress, oid],
    {env: {...process.env, MIBS: ''}, encoding: 'utf8'}).trim();
}

function snmpInteger(oid) {
  const value = snmp('snmpget', oid);
  const match = /^INTEGER: (-?\d+)$/.exec(value);
  check(match, `${oid} is not an integer: ${value}`);
  return Number(match[1]);
}

function snmpString(oid) {
  const value = snmp('snmpget', oid);
  const match = /^STRING: "(.*)"$/.exec(value);
  check(match, `${oid} is not a string: ${value}`);
  return match[1];
}

// The toners as the printer serves them: name, colorant, capacity, level, and the level in whole
// percent of the capacity, rounded down.
function servedToners() {
  const rows = snmp('snmpwalk', `${kSuppliesEntry}.6.1`).split('\n').filter((line) => line.startsWith('STRING'));
  check(rows.length > 0, 'the printer serves no supplies');
  const toners = [];
  for (let row = 1; row <= rows.length; ++row) {
    const max = snmpInteger(`${kSuppliesEntry}.8.1.${row}`);
    const level = snmpInteger(`${kSuppliesEntry}.9.1.${row}`);
    const colorant = snmpInteger(`${kSuppliesEntry}.3.1.${row}`);
    toners.push({
      name: snmpString(`${kSuppliesEntry}.6.1.${row}`),
      colorant: snmpString(`${kColorantValue}.${colorant}`),
      max, level, percent: Math.floor((level * 100) / max),
    });
  }
  return toners;
}

// One line to the test printer; it must be reading (a closed printer is an error, not a hang).
function tellPrinter(line) {
  const fd = fs.openSync(commandFifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
  try {
    fs.writeSync(fd, `${line}\n`);
  } finally {
    fs.closeSync(fd);
  }
}

// The Supplies page's rows as chromium drew them: the row's name, and per bar its title, its
// computed colour and its drawn width.
async function shownToners(page) {
  return page.$$eval('table.meter tbody tr', (rows) => rows.map((row) => {
    const bars = [...row.querySelectorAll('span.bar')];
    return {
      name: row.querySelector('th').textContent,
      titles: bars.map((bar) => bar.getAttribute('title')),
      color: bars.length ? getComputedStyle(bars[0]).backgroundColor : '',
      widths: bars.map((bar) => bar.getBoundingClientRect().width),
    };
  }));
}

// What differs between the page's rows and the printer's toners; '' when nothing.
function tonerDifferences(shown, served) {
  if (shown.length !== served.length) return `${shown.length} rows shown for ${served.length} toners`;
  const differences = [];
  served.forEach((toner, i) => {
    const row = shown[i];
    if (row.name !== toner.name) differences.push(`row ${i + 1} is named "${row.name}", not "${toner.name}"`);
    if (row.titles.length !== 2 || row.titles.some((title) => title !== `${toner.percent}%`))
      differences.push(`${toner.name}: titles ${row.titles.join(',')} for ${toner.percent}%`);
    // The filled bar and the empty one share the cell: the filled one's share of both is the level.
    const total = row.widths.reduce((sum, width) => sum + width, 0);
    const drawn = total > 0 ? (100 * row.widths[0]) / total : -1;
    if (!(Math.abs(drawn - toner.percent) < 0.5))
      differences.push(`${toner.name}: bar drawn at ${drawn.toFixed(2)}% for ${toner.percent}%`);
    if (row.color !== kBarColors[toner.colorant])
      differences.push(`${toner.name}: bar in ${row.color}, not ${toner.colorant}`);
  });
  return differences.join('; ');
}

async function load(page, path) {
  const response = await page.goto(`${baseUrl}${path}`, {waitUntil: 'load'});
  check(response.ok(), `${path}: HTTP ${response.status()}`);
}

// Polls the Supplies page until it shows the printer's toners as it serves them now.
async function suppliesShow(page, served, what) {
  let loads = 0;
  const seconds = await pollUntil(what, kShowsWithinMs, async () => {
    if (loads++ > 0) await load(page, `/${printer}/supplies`);
    const shown = await shownToners(page);
    const detail = tonerDifferences(shown, served);
    return {done: detail === '', detail: detail || 'the same'};
  });
  console.log(`${what}: shown after ${seconds.toFixed(1)} s (${loads} loads): ` +
              served.map((toner) => `${toner.name} ${toner.percent}%`).join(', '));
}

// The printer's status line on its status page: "Idle, 0 jobs, Out of paper.".
async function statusLine(page) {
  await load(page, `/${printer}/`);
  return page.$eval('p > img[src$="/icon-md.png"]', (icon) => icon.parentElement.innerText);
}

// Polls the status page until its status line names exactly the reasons expected (of those the
// application sets).
async function statusShows(page, reasons, what) {
  const seconds = await pollUntil(what, kShowsWithinMs, async () => {
    const line = await statusLine(page);
    const wrong = Object.entries(kReasonWords).filter(([reason, words]) => line.includes(words) !== reasons.includes(reason));
    return {done: wrong.length === 0, detail: `"${line}"`};
  });
  const line = await statusLine(page);
  for (const reason of Object.keys(kReasonWords)) check(!line.includes(reason), `the status line shows the keyword ${reason}: ${line}`);
  console.log(`${what}: shown after ${seconds.toFixed(1)} s: "${line.replace(/\s+/g, ' ')}"`);
}

// Waits until the printer serves what it was told.
async function served(what, isServed) {
  await pollUntil(what, kServedWithinMs, async () => ({done: isServed(), detail: 'the printer serves the old value'}));
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--lang=en-US',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1200, height: 900});
    await page.setExtraHTTPHeaders({'Accept-Language': 'en-US,en'});

    // The Supplies page, reached as a user reaches it: the link on the printer's status page.
    await load(page, `/${printer}/`);
    const link = await page.$(`a[href$="/${printer}/supplies"]`);
    check(link !== null, 'the printer page has no link to its Supplies page');
    await Promise.all([page.waitForNavigation({waitUntil: 'load'}), link.click()]);
    check(page.url().endsWith(`/${printer}/supplies`), `the Supplies link led to ${page.url()}`);
    const initial = servedToners();
    check(initial.length === 4, `the kc350 test printer serves ${initial.length} toners`);
    await suppliesShow(page, initial, 'the toners the printer serves');
    await page.screenshot({path: `${shots}/supplies.png`, fullPage: true});

    // Every toner at a new level, each another one (a mixed-up row shows), a fraction of a
    // percent above a whole one.
    const newPercents = [23, 61, 38, 94];
    initial.forEach((toner, i) => tellPrinter(`level ${i} ${Math.floor((toner.max * newPercents[i]) / 100) + Math.floor(toner.max / 1000)}`));
    let changed = [];
    await served('the new levels at the printer', () => {
      changed = servedToners();
      return changed.every((toner, i) => toner.percent === newPercents[i]);
    });
    await suppliesShow(page, changed, 'the levels changed at the printer');
    await page.screenshot({path: `${shots}/supplies-changed.png`, fullPage: true});

    // A toner with a few impressions left, under one percent of it, is low, not out; then full.
    const black = changed.length - 1;
    tellPrinter(`level ${black} ${Math.floor(changed[black].max / 200)}`);
    await served('the black toner nearly empty at the printer', () => servedToners()[black].level === Math.floor(changed[black].max / 200));
    await statusShows(page, ['toner-low'], 'a toner with a few impressions left');
    await page.screenshot({path: `${shots}/status-toner-low.png`, fullPage: true});
    tellPrinter(`level ${black} ${changed[black].max}`);

    // Paper out and the cover open, then both cleared.
    await statusShows(page, [], 'no fault before one is set');
    tellPrinter('errors NoPaper DoorOpen');
    await served('the faults at the printer', () => snmp('snmpget', kErrorState) === 'Hex-STRING: 48 00');
    await statusShows(page, ['media-empty', 'cover-open'], 'paper out and the cover open');
    await page.screenshot({path: `${shots}/status-faults.png`, fullPage: true});
    tellPrinter('errors');
    await served('the faults cleared at the printer', () => snmp('snmpget', kErrorState) === 'Hex-STRING: 00 00');
    await statusShows(page, [], 'the faults cleared');
    await page.screenshot({path: `${shots}/status-cleared.png`, fullPage: true});
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(`supplies web test: ${error.message}`);
  process.exit(1);
});
