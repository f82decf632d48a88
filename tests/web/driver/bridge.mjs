// Drives Firefox (puppeteer-core over WebDriver BiDi) or WebKit (selenium-webdriver over W3C
// WebDriver to WebKitWebDriver and MiniBrowser) for the page's tests: one JSON command a line on
// standard input, one JSON answer a line on standard output ({id, value} or {id, error}).
//
//   node bridge.mjs firefox|webkit ROOT
//
// ROOT is a folder the caller owns: the browser's profile, home and download folder go in it.
// WebKit's MiniBrowser needs a display: the caller starts Xvfb and passes DISPLAY.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';

import puppeteer from 'puppeteer-core';
import {Builder, By, error as webdriverErrors} from 'selenium-webdriver';

const FIREFOX = process.env.VORNBEK_FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.VORNBEK_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.VORNBEK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const [engine, root] = process.argv.slice(2);
const downloads = path.join(root, 'downloads');
fs.mkdirSync(downloads, {recursive: true});

// Whether an expression (as opposed to a list of statements) is what the text holds; compiled,
// never run.
function isExpression(text) {
  try {
    new Function(`return (${text}\n);`);
    return true;
  } catch {
    return false;
  }
}

// What the answer carries of an error thrown in the page or by the driver.
function describe(thrown) {
  return String(thrown?.message ?? thrown);
}

// Firefox, headless, with a profile that saves every download into ROOT/downloads unasked.
class Firefox {
  async start() {
    this.browser = await puppeteer.launch({
      browser: 'firefox', executablePath: FIREFOX, headless: true,
      userDataDir: path.join(root, 'profile'),
      env: {...process.env, HOME: path.join(root, 'home'), MOZ_CRASHREPORTER_DISABLE: '1'},
      extraPrefsFirefox: {
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        'browser.download.alwaysOpenPanel': false,
      },
    });
    this.pages = new Map();
    this.dialogs = [];
    this.acceptDialogs = false;
  }

  async open({page: id}) {
    const page = await this.browser.newPage();
    const problems = [];
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
    page.on('pageerror', (thrown) => problems.push(describe(thrown)));
    page.on('dialog', (dialog) => {
      this.dialogs.push({type: dialog.type(), message: dialog.message()});
      (this.acceptDialogs ? dialog.accept() : dialog.dismiss()).catch(() => {});
    });
    this.pages.set(id, {page, problems});
  }

  async navigate({page: id, url, timeout}) {
    await this.pages.get(id).page.goto(url, {waitUntil: 'load', timeout: timeout * 1000});
  }

  async evaluate({page: id, expression}) {
    const value = await this.pages.get(id).page.evaluate(expression);
    return value === undefined ? null : value;
  }

  async setFiles({page: id, selector, paths}) {
    const input = await this.pages.get(id).page.$(selector);
    if (!input) throw new Error(`no ${selector} in the page`);
    await input.uploadFile(...paths);
  }

  async viewport({page: id, width, height, mobile, scale}) {
    await this.pages.get(id).page.setViewport({width, height, deviceScaleFactor: scale, hasTouch: mobile});
  }

  async screenshot({page: id, full}) {
    return Buffer.from(await this.pages.get(id).page.screenshot({fullPage: full})).toString('base64');
  }

  problems({page: id}) {
    return this.pages.get(id).problems;
  }

  async closePage({page: id}) {
    const entry = this.pages.get(id);
    this.pages.delete(id);
    await entry.page.close();
  }

  async stop() {
    await this.browser?.close();
  }
}

// A free port on 127.0.0.1 for WebKitWebDriver.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Records the page's uncaught errors and console errors in the page itself, where classic
// WebDriver can read them back: WebKitWebDriver passes on no console.
const RECORD_PROBLEMS = `
  if (!window.vornbekProblems) {
    const problems = window.vornbekProblems = [];
    addEventListener('error', (event) => problems.push(String(event.error?.stack ?? event.message)));
    addEventListener('unhandledrejection', (event) => problems.push(String(event.reason?.stack ?? event.reason)));
    const error = console.error;
    console.error = (...args) => { problems.push(args.map(String).join(' ')); error.apply(console, args); };
  }`;

// MiniBrowser through WebKitWebDriver, on the caller's display, with a home of its own whose
// download folder is ROOT/downloads. A page is a window; a dialog that blocks a command is
// answered as the caller says, recorded, and the command sent again.
class WebKit {
  async start() {
    const home = path.join(root, 'home');
    const config = path.join(home, '.config');
    fs.mkdirSync(config, {recursive: true});
    fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    const port = await freePort();
    const env = {...process.env, HOME: home, XDG_CONFIG_HOME: config,
                 XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local')};
    const log = fs.openSync(path.join(root, 'webkitwebdriver.log'), 'a');
    this.server = spawn(WEBKIT_DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {env, stdio: ['ignore', log, log]});
    const capabilities = {
      browserName: 'MiniBrowser',
      unhandledPromptBehavior: 'ignore',
      // These replace MiniBrowser's own arguments, so --automation must stay.
      'webkitgtk:browserOptions': {binary: MINIBROWSER, args: ['--automation']},
    };
    const deadline = Date.now() + 30000;
    for (;;) {
      try {
        this.driver = await new Builder().usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities(capabilities).build();
        break;
      } catch (thrown) {
        if (Date.now() > deadline || this.server.exitCode !== null) throw thrown;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
    this.windows = new Map();
    this.dialogs = [];
    this.acceptDialogs = false;
    this.first = await this.driver.getWindowHandle();
  }

  // Runs action in the window of page id, answering any dialog that stands in its way.
  async in(id, action) {
    const handle = this.windows.get(id);
    for (let tries = 0; ; tries++) {
      try {
        if (handle && this.current !== handle) {
          await this.driver.switchTo().window(handle);
          this.current = handle;
        }
        return await action();
      } catch (thrown) {
        if (!(thrown instanceof webdriverErrors.UnexpectedAlertOpenError) || tries > 20) throw thrown;
        const alert = this.driver.switchTo().alert();
        this.dialogs.push({type: 'dialog', message: await alert.getText()});
        await (this.acceptDialogs ? alert.accept() : alert.dismiss());
      }
    }
  }

  async open({page: id}) {
    let handle = this.first;
    if (this.windows.size || this.firstUsed) {
      try {
        await this.driver.switchTo().newWindow('window');
      } catch (thrown) {
        throw new Error(`a second window: WebKitWebDriver opens none (${describe(thrown)})`);
      }
      handle = await this.driver.getWindowHandle();
    }
    this.firstUsed = true;
    this.current = handle;
    this.windows.set(id, handle);
  }

  async navigate({page: id, url, timeout}) {
    await this.in(id, async () => {
      await this.driver.manage().setTimeouts({pageLoad: timeout * 1000, script: 3600 * 1000});
      await this.driver.get(url);
      await this.driver.executeScript(RECORD_PROBLEMS);
    });
  }

  // The expression runs as the driver's own script, which the page's Content Security Policy does
  // not govern as it would an eval; its value (a promise's, once settled) comes back as JSON.
  async evaluate({page: id, expression}) {
    const body = isExpression(expression) ? `return (${expression}\n);` : `${expression}\n;return undefined;`;
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => { ${body} }).then(
        (value) => done(JSON.stringify({value: value === undefined ? null : value})),
        (thrown) => done(JSON.stringify({error: String(thrown) + (thrown?.stack ? '\\n' + thrown.stack : '')})));`;
    const answer = JSON.parse(await this.in(id, () => this.driver.executeAsyncScript(script)));
    if ('error' in answer) throw new Error(answer.error);
    return answer.value;
  }

  // A multiple input adds to its files, so the choice is emptied first.
  async setFiles({page: id, selector, paths}) {
    await this.in(id, async () => {
      const input = await this.driver.findElement(By.css(selector));
      await this.driver.executeScript('arguments[0].value = "";', input);
      await input.sendKeys(paths.join('\n'));
    });
  }

  // The window's size is set so that its inside (the page's viewport) is width by height.
  async viewport({page: id, width, height}) {
    await this.in(id, async () => {
      const window = this.driver.manage().window();
      for (let tries = 0; tries < 3; tries++) {
        const inner = await this.driver.executeScript('return [innerWidth, innerHeight];');
        if (inner[0] === width && inner[1] === height) return;
        const rect = await window.getRect();
        await window.setRect({width: rect.width + width - inner[0], height: rect.height + height - inner[1]});
      }
    });
  }

  async screenshot({page: id, full}) {
    return await this.in(id, () => full
      ? this.driver.findElement(By.css('html')).takeScreenshot()
      : this.driver.takeScreenshot());
  }

  async problems({page: id}) {
    return await this.in(id, () => this.driver.executeScript('return window.vornbekProblems || [];'));
  }

  async closePage({page: id}) {
    await this.in(id, async () => {
      if (this.windows.size > 1) {
        await this.driver.close();
      } else {
        await this.driver.get('about:blank');
      }
    });
    this.windows.delete(id);
    this.current = undefined;
    const [other] = this.windows.values();
    if (other === undefined) {
      this.first = (await this.driver.getAllWindowHandles())[0];
      this.firstUsed = false;
    }
  }

  async stop() {
    try {
      await this.driver?.quit();
    } finally {
      this.server?.kill();
    }
  }
}

const browser = engine === 'firefox' ? new Firefox() : engine === 'webkit' ? new WebKit() : null;
if (!browser) {
  process.stderr.write(`bridge.mjs: no engine ${engine}: firefox or webkit\n`);
  process.exit(2);
}

const commands = {
  open: (c) => browser.open(c),
  navigate: (c) => browser.navigate(c),
  evaluate: (c) => browser.evaluate(c),
  setFiles: (c) => browser.setFiles(c),
  viewport: (c) => browser.viewport(c),
  screenshot: (c) => browser.screenshot(c),
  problems: (c) => browser.problems(c),
  closePage: (c) => browser.closePage(c),
  dialogs: () => browser.dialogs,
  acceptDialogs: ({accept}) => { browser.acceptDialogs = accept; },
};

function answer(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// Commands run one after another, in the order they come.
let queue = Promise.resolve();
try {
  await browser.start();
  answer({id: 0, value: engine});
} catch (thrown) {
  answer({id: 0, error: describe(thrown)});
  await browser.stop().catch(() => {});
  process.exit(1);
}
const lines = readline.createInterface({input: process.stdin});
lines.on('line', (line) => {
  const command = JSON.parse(line);
  queue = queue.then(async () => {
    try {
      const run = commands[command.cmd];
      if (!run) throw new Error(`no command ${command.cmd}`);
      answer({id: command.id, value: (await run(command)) ?? null});
    } catch (thrown) {
      answer({id: command.id, error: describe(thrown)});
    }
  });
});
lines.on('close', () => {
  queue.then(() => browser.stop()).catch(() => {}).finally(() => process.exit(0));
});
