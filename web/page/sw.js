// The page's service worker: keeps a copy of the page's own files, so that
// once visited it opens without a network, as an installed page must. Files
// come from the network while there is one, so that a new version shows at
// once; the copy answers only when the network does not. Nothing but the
// page's own files goes through here: the pictures and packs opened never
// leave the browser.
"use strict";

const CacheName = "kzx-page";
const PageFiles = [
  "./", "index.html", "app.js", "worker.js", "style.css", "tessel_web.js", "tessel_web.wasm",
  "manifest.webmanifest", "icon.svg", "icon-192.png", "icon-512.png",
];

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CacheName);
    await cache.addAll(PageFiles);
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CacheName);
    // The page under any query (?max-pixels=N) is the one page.
    const key = request.mode === "navigate" ? new URL("./", self.location.href).href : request;
    try {
      const response = await fetch(request);
      if (response.ok && response.type === "basic") event.waitUntil(cache.put(key, response.clone()));
      return response;
    } catch (error) {
      const kept = await cache.match(key, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
