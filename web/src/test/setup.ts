import { cleanup, configure, getConfig } from '@testing-library/react';
import { afterAll, beforeEach, vi } from 'vitest';
import { installNoServiceFetch, settleFakeServices } from './fakeService';
import { removeFakeShell } from './fakeShell';
import { boundAsyncWrapper } from './steps';
import { beginTest, endTest, installTimerWrappers, realTimers, removeTimerWrappers } from './testLife';

// Every test file gets act() bounded by its test's life (steps.ts); the rest of the library as it is.
vi.mock('@testing-library/react', async (importOriginal) => {
  const library = await importOriginal<typeof import('@testing-library/react')>();
  const { boundAct } = await import('./steps');
  return { ...library, act: boundAct(library.act) };
});

// The machine running the suite may be busy: a wait gives the screen more than the library's
// default second. (Each test's own limit is Vitest's: 5 s unless it says otherwise.)
configure({ asyncUtilTimeout: 4000, asyncWrapper: boundAsyncWrapper(getConfig().asyncWrapper) });
installTimerWrappers();
const runtimeFetch = globalThis.fetch;
installNoServiceFetch();

const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

beforeEach((context) => {
  beginTest(context);
  const actEnvironmentAtStart = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
  // After every afterEach, even one that failed: what the test set up goes, whatever happened.
  context.onTestFinished(async () => {
    // Steps it left pending, now rejected, get one turn of the event loop to unwind (their act()
    // scopes close) before the screens are taken down and the fakes go.
    if (endTest()) await new Promise((resolve) => realTimers.setTimeout(resolve, 0));
    vi.useRealTimers();
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = actEnvironmentAtStart;
    cleanup();
    removeFakeShell();
    settleFakeServices();
  });
});

afterAll(() => {
  removeTimerWrappers();
  globalThis.fetch = runtimeFetch;
});
