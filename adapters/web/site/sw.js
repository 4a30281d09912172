// The service worker that keeps the site for use offline: on install it
// stores every file of the site (the page, its scripts and style, the engine
// and the modules in WebAssembly, the example songs, the app's manifest and
// icons) in a cache named after the build, and from then on answers the
// site's requests from that cache first, asking the network only for what it
// does not hold. A new build has a new name (`make web` writes a hash of the
// site's files into VERSION), so the browser installs this worker again,
// which stores the new files and deletes the old build's cache; the page
// open then is served the new files on its next load. Outside `make web`
// (the build folder as CMake leaves it) VERSION stays "dev".
const VERSION = 'dev';
const CACHE = `rv-modules-${VERSION}`;
const FILES = [
  './', 'index.html', 'app.js', 'keyboard.js', 'rolls.js', 'synth.js', 'style.css',
  'engine.js', 'rv-modules.js', 'rv-modules.wasm', 'descriptions.json',
  'manifest.json', 'icon.svg', 'icon-192.png', 'icon-512.png', 'examples/index.json',
];

// Every file fetched anew, not from the browser's HTTP cache, so that the
// cache holds this build's files; the example songs as the index lists them.
async function store() {
  const cache = await caches.open(CACHE);
  const fresh = (file) => new Request(file, { cache: 'reload' });
  await cache.addAll(FILES.map(fresh));
  const index = await cache.match('examples/index.json');
  const songs = (await index.json()).map((example) => `examples/${encodeURIComponent(example.file)}`);
  await cache.addAll(songs.map(fresh));
}

self.addEventListener('install', (event) => {
  event.waitUntil(store().then(() => self.skipWaiting()));
});

// The old builds' caches deleted, and the pages open taken over at once.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name.startsWith('rv-modules-') && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

// The site's own files from the cache (the page whatever its hash holds: no
// request carries it; a query is passed over too), anything else from the
// network as usual.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    return (await cache.match(request, { ignoreSearch: true })) ?? fetch(request);
  })());
});
