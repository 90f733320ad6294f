import { fakeService, json } from '../test/fakeService';
import { apiFetch, backendBaseUrl, quoteBody } from './client';

describe('apiFetch', () => {
  it.each([
    ['dirs', 'http://127.0.0.1:8001/dirs'],
    ['/dirs', 'http://127.0.0.1:8001/dirs'],
    ['queue?status=done', 'http://127.0.0.1:8001/queue?status=done'],
  ])('%s requests %s', async (path, url) => {
    const service = fakeService().on('GET', '/dirs', json([])).on('GET', '/queue', json({}));
    await apiFetch(path);
    expect(service.requests[0].url).toBe(url);
  });

  it('passes the options on unchanged and hands back a refused status', async () => {
    const service = fakeService().on('POST', '/x', json({ detail: 'no' }, 500));
    const init: RequestInit = { method: 'POST', headers: { A: 'b' }, body: '1', cache: 'no-store' };
    const response = await apiFetch('/x', init);
    expect(response.status).toBe(500);
    expect(service.requests[0].init).toBe(init);
  });

  it('fails only when no response arrives', async () => {
    fakeService().on('GET', '/health', 'refuse');
    await expect(apiFetch('/health')).rejects.toThrow('Failed to fetch');
  });

  it('shares its base with the boot', () => {
    expect(backendBaseUrl()).toBe('http://127.0.0.1:8001');
  });
});

describe('quoted bodies', () => {
  it('quotes at most 160 characters of a body', () => {
    expect(quoteBody('x'.repeat(500))).toHaveLength(160);
    expect(quoteBody('short')).toBe('short');
  });
});
