import '@testing-library/react';
import { afterEach } from 'vitest';
import { settleFakeServices } from './fakeService';
import { removeFakeShell } from './fakeShell';

afterEach(() => {
  removeFakeShell();
  settleFakeServices();
});
