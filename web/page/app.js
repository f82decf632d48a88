// The page as an app: the app's page (app/index.html) names its manifest in a meta element, and
// served over HTTP or HTTPS it links the manifest and registers the service worker that keeps it for
// use offline. Opened from a file it does neither, as the browser would only refuse the manifest
// there, with an error. The single page names no manifest and does nothing here.

// What the app's content security policy adds to the single page's, for its manifest and its service
// worker; web/assemble.py puts it in.
const kAppPolicy = __APP_POLICY__;

export function startApp() {
  const named = document.querySelector('meta[name="vornbek-app"]');
  if (named === null || (location.protocol !== 'http:' && location.protocol !== 'https:')) return;
  const manifest = document.createElement('link');
  manifest.rel = 'manifest';
  manifest.href = named.content;
  document.head.append(manifest);
  // Where it cannot register, the page works as it is, online.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('service-worker.js').catch(() => {});
}

// The single page's policy, from this page's: a page made here is the single page, whatever page made it.
export function singlePagePolicy(policy) {
  return policy.replace(kAppPolicy, '');
}
