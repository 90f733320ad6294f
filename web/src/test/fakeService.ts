// A fake local service for tests. It stands in for global fetch, answers only the requests it
// was told about, and fails the test (in the shared afterEach of setup.ts) on any other one,
// even when the code under test swallowed the rejected fetch.
//
//   const service = fakeService();
//   service.on('GET', '/dirs', json([{ path: 'C:/x', recursive: true }]));
//   service.once('POST', '/dirs', status(500));
//   ... service.requests[0].body, service.requestsTo('GET', '/dirs').length
//
// A route whose path holds "?" matches path and query exactly; one without "?" matches the path
// whatever the query. `once` replies are used up first, in the order given; otherwise the last
// `on` reply for the route answers.
//
// A service belongs to the test that made it: once that test has ended (testLife.ts) it answers
// nothing more, not even a reply already on its way, so that what the test left running stops
// rather than acting under the next test.
import { vi } from 'vitest';
import { liveTest, whileTestLives, hasEnded } from './testLife';

export const SERVICE_BASE = 'http://127.0.0.1:8001';

export interface RecordedRequest {
  url: string;
  // Path and query, e.g. "/queue?status=pending".
  path: string;
  pathname: string;
  query: string;
  method: string;
  // Header names exactly as the code spelled them.
  headers: Record<string, string>;
  body: string | undefined;
  cache: RequestCache | undefined;
  signal: AbortSignal | undefined;
  init: RequestInit | undefined;
}

export type Reply = Response | 'refuse' | 'hang' | ((request: RecordedRequest) => Response | Promise<Response>);

interface Route {
  method: string;
  path: string;
  reply: Reply;
  once: boolean;
  used: boolean;
}

export interface FakeService {
  on(method: string, path: string, reply: Reply): FakeService;
  once(method: string, path: string, reply: Reply): FakeService;
  readonly requests: RecordedRequest[];
  readonly unexpected: RecordedRequest[];
  requestsTo(method: string, path: string): RecordedRequest[];
  fetch: ReturnType<typeof vi.fn>;
}

export function json(value: unknown, statusCode = 200): Response {
  return new Response(JSON.stringify(value), { status: statusCode, headers: { 'Content-Type': 'application/json' } });
}

export function text(body: string, statusCode = 200): Response {
  return new Response(body, { status: statusCode });
}

export function status(statusCode: number): Response {
  return new Response(statusCode === 204 ? null : '', { status: statusCode });
}

// The error a web view gives when nothing answers.
export function refusedError(): TypeError {
  return new TypeError('Failed to fetch');
}

// A reply that comes `ms` after the request, as from a slow service: a request given up by
// its signal before that fails as the web view's would.
export function after(ms: number, reply: Response | (() => Response)): (request: RecordedRequest) => Promise<Response> {
  return (request) =>
    new Promise<Response>((resolve, reject) => {
      const timer = setTimeout(() => resolve(typeof reply === 'function' ? reply() : reply.clone()), ms);
      request.signal?.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(abortError());
      });
    });
}

function headerRecord(headers: HeadersInit | undefined): Record<string, string> {
  if (!headers) return {};
  if (headers instanceof Headers) {
    const out: Record<string, string> = {};
    headers.forEach((value, key) => (out[key] = value));
    return out;
  }
  if (Array.isArray(headers)) return Object.fromEntries(headers);
  return { ...(headers as Record<string, string>) };
}

function matches(route: Route, request: RecordedRequest): boolean {
  if (route.method !== request.method) return false;
  return route.path.includes('?') ? route.path === request.path : route.path === request.pathname;
}

function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

const live: FakeService[] = [];

export function fakeService(): FakeService {
  const life = liveTest();
  const routes: Route[] = [];
  const requests: RecordedRequest[] = [];
  const unexpected: RecordedRequest[] = [];

  const fetchFn = vi.fn((input: RequestInfo | URL, init?: RequestInit): Promise<Response> =>
    hasEnded(life) ? new Promise<Response>(() => undefined) : whileTestLives(life, answer(input, init)),
  );

  const answer = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const parsed = new URL(url);
    const request: RecordedRequest = {
      url,
      path: parsed.pathname + parsed.search,
      pathname: parsed.pathname,
      query: parsed.search,
      method: (init?.method ?? 'GET').toUpperCase(),
      headers: headerRecord(init?.headers),
      body: typeof init?.body === 'string' ? init.body : init?.body == null ? undefined : String(init.body),
      cache: init?.cache,
      signal: init?.signal ?? undefined,
      init,
    };
    requests.push(request);
    const signal = request.signal;
    if (signal?.aborted) throw abortError();
    if (parsed.origin !== SERVICE_BASE) {
      unexpected.push(request);
      throw new Error(`fake service: request outside the local service: ${request.method} ${url}`);
    }
    const route =
      routes.find((r) => r.once && !r.used && matches(r, request)) ??
      [...routes].reverse().find((r) => !r.once && matches(r, request));
    if (!route) {
      unexpected.push(request);
      throw new Error(`fake service: unexpected request ${request.method} ${request.path}`);
    }
    if (route.once) route.used = true;
    if (route.reply === 'refuse') throw refusedError();
    if (route.reply === 'hang') {
      return new Promise<Response>((_resolve, reject) => {
        signal?.addEventListener('abort', () => reject(abortError()));
      });
    }
    const response = typeof route.reply === 'function' ? await route.reply(request) : route.reply;
    // A Response body can be read once: hand out a copy so that a persistent route answers again.
    return response.clone();
  };

  vi.stubGlobal('fetch', fetchFn);

  const service: FakeService = {
    on(method, path, reply) {
      routes.push({ method: method.toUpperCase(), path, reply, once: false, used: false });
      return service;
    },
    once(method, path, reply) {
      routes.push({ method: method.toUpperCase(), path, reply, once: true, used: false });
      return service;
    },
    requests,
    unexpected,
    requestsTo(method, path) {
      const probe: Route = { method: method.toUpperCase(), path, reply: 'refuse', once: false, used: false };
      return requests.filter((r) => matches(probe, r));
    },
    fetch: fetchFn,
  };
  live.push(service);
  return service;
}

// Where no fake service stands in, a request fails the test: whether something answers on the
// machine's port 8001 must decide no outcome. What a test left behind gets no answer at all.
export function installNoServiceFetch(): void {
  const stray = (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    if (hasEnded()) return new Promise<Response>(() => undefined);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    return Promise.reject(new Error(`fake service: none in this test, for ${(init?.method ?? 'GET').toUpperCase()} ${url}`));
  };
  globalThis.fetch = stray;
}

// Called after every test (setup.ts): reports requests nobody told the fake about.
export function settleFakeServices(): void {
  const stray = live.flatMap((service) => service.unexpected);
  live.length = 0;
  vi.unstubAllGlobals();
  if (stray.length > 0) {
    throw new Error(`fake service got requests it was not told about: ${stray.map((r) => `${r.method} ${r.path}`).join(', ')}`);
  }
}
