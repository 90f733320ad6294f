// The one way to the local service. It runs beside the program on the loopback address and
// needs no authentication: it keeps who is signed in itself.

export const SERVICE_PORT = 8001;

export function backendBaseUrl(): string {
  return `http://127.0.0.1:${SERVICE_PORT}`;
}

export function serviceUrl(path: string): string {
  return backendBaseUrl() + (path.startsWith('/') ? path : `/${path}`);
}

// Hands back the response whatever its status; fails only when no usable response arrives.
export function apiFetch(path: string, init?: RequestInit): Promise<Response> {
  return fetch(serviceUrl(path), init);
}

export const JSON_HEADERS = { 'Content-Type': 'application/json' } as const;

export function postJson(path: string, body: unknown): Promise<Response> {
  return apiFetch(path, { method: 'POST', headers: JSON_HEADERS, body: JSON.stringify(body) });
}

export function isOk(status: number): boolean {
  return status >= 200 && status <= 299;
}

// Reply bodies quoted in error texts are cut to this many characters.
export const QUOTED_BODY_LIMIT = 160;

export function quoteBody(body: string): string {
  return body.slice(0, QUOTED_BODY_LIMIT);
}
