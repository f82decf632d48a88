// The app's service worker: keeps the page and its manifest in a cache of this build's own and
// serves them from it, so that the installed page opens and works offline. It answers only GETs of
// those files at its own address; every other request goes to the network as if it were not here.
// web/assemble.py fills in the build's version, the digest of the cached files and their names.
'use strict';

const kVersion = __VERSION__;
const kDigest = __DIGEST__;
// The cached files, relative to this script.
const kFiles = __FILES__;
// A folder's address (the start URL) is its page.
const kIndex = 'index.html';

// Each copy of the app served from its own folder of an origin keeps its own caches: those of one
// folder start with this prefix, and the one of this build ends with its version and digest.
const kPrefix = `vornbek ${self.registration.scope} `;
const kCache = `${kPrefix}${kVersion} ${kDigest}`;

// The cached files' addresses, without query or fragment, by the address they are asked for as.
const kServed = new Map();
for (const file of kFiles) kServed.set(new URL(file, self.location.href).href, file);
kServed.set(new URL('./', self.location.href).href, kIndex);

self.addEventListener('install', (event) => {
  // Past the browser's HTTP cache: a new build's files, never an old build's kept copy.
  event.waitUntil(caches.open(kCache)
    .then((cache) => cache.addAll(kFiles.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith(kPrefix) && name !== kCache)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  const file = kServed.get(url.href);
  if (file === undefined) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(file))
    .then((cached) => cached ?? fetch(request)));
});
