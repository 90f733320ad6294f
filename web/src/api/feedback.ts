import { isOk, postJson } from './client';
import type { FeedbackRequest, FeedbackSubmission } from './types';
import { signedInEmail } from './user';

export async function sendFeedback(submission: FeedbackSubmission): Promise<unknown> {
  const contact = submission.contact || (await signedInEmail());
  const body: FeedbackRequest = {
    message: submission.message,
    includeLog: Boolean(submission.includeLog),
    includeSummary: Boolean(submission.includeSummary),
    contact: contact || null,
  };
  if (contact) {
    body.email = contact;
    body.user_email = contact;
  }
  const response = await postJson('/v2/feedback', body);
  if (!isOk(response.status)) throw new Error(`sendFeedback HTTP ${response.status}`);
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    // The service may acknowledge with an empty or plain-text body.
    return { ok: true };
  }
}
