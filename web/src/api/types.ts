// Records of the local service as the pages read and send them. Only the fields the pages use
// are listed.

export interface UserProfile {
  user_id?: number | string;
  email?: string;
  name?: string;
  registered?: boolean;
}

export interface UserMeUpdate {
  email: string;
  user_id: number;
  name: string;
  registered: true;
}

export interface IdentitySetRequest {
  email: string;
  user_id: number;
  name?: string;
}

export interface LoginRequest {
  email: string;
  password: string;
}

export interface LoginReply {
  user_id?: number | string;
  name?: string | null;
}

export interface ProfileReply {
  name?: string | null;
}

export interface PasswordSetRequest {
  email: string;
  password: string;
}

// What the feedback dialog hands over; `sendFeedback` turns it into a FeedbackRequest.
export interface FeedbackSubmission {
  message: string;
  includeLog: boolean;
  includeSummary: boolean;
  contact?: string | null;
}

export interface FeedbackRequest {
  message: string;
  includeLog: boolean;
  includeSummary: boolean;
  contact: string | null;
  email?: string;
  user_email?: string;
}

export interface ClientVersionInfo {
  latest?: string;
  mandatory?: boolean;
  notes?: string | null;
  download_url?: string | null;
  has_update?: boolean;
}

export interface BroadcastMessage {
  id?: number;
  title?: string;
  body?: string;
  link_url?: string;
  severity?: string;
}

export interface BroadcastMessageList {
  messages?: BroadcastMessage[];
}

export interface WatchedFolder {
  path: string;
  recursive: boolean;
}

export type QueueStatus = 'pending' | 'claimed' | 'ticketing' | 'ready' | 'uploading' | 'done' | 'error';

export interface QueueRow {
  id: number | string;
  path: string;
  status: QueueStatus | string;
  error?: string | null;
}

export interface QueuePage {
  rows?: QueueRow[];
}

export interface RequeueReply {
  requeued: number;
}

export interface VerifySizeSetting {
  verify_size: boolean;
}

export type ConflictPolicy = 'unique' | 'overwrite' | 'skip';

export interface RestoreConflictSetting {
  policy: ConflictPolicy | string;
}

export interface FileTypeList {
  exts?: string[];
}

export interface HealthInfo {
  db_schema_version?: number;
}

// Restore jobs.

export interface TreeEntry {
  name: string;
  is_dir: boolean;
}

export interface TreeLevel {
  items?: TreeEntry[];
}

export interface RestorePlanRequest {
  user_id: string;
  items: string[];
  mode: 'auto';
}

// A plan entry is either the file id itself or a record naming it.
export type PlanFile =
  | string
  | {
      id?: unknown;
      path?: unknown;
      key?: unknown;
      name?: unknown;
      size?: unknown;
      bytes?: unknown;
    };

export interface RestorePlan {
  files?: PlanFile[];
  per_file_bytes?: Record<string, number>;
  counts?: { files?: number };
  bytes?: { selected?: number };
}

export interface RestoreBeginItem {
  id: string;
  path: string;
  size: number | null;
}

export interface RestoreBeginRequest {
  restore_base: string;
  items: RestoreBeginItem[];
  bytes_planned: number | null;
  started_at: string;
}

export interface RestoreBeginReply {
  ok?: boolean;
  job_id?: unknown;
  error?: string;
  running_job?: { job_id?: string; started_at?: string };
}

export interface ItemDoneReport {
  job_id: string;
  item_id: string;
  bytes: number;
}

export interface ItemFailedReport {
  job_id: string;
  item_id: string;
  error: string;
}

export interface RestoreFinishReport {
  job_id: string;
  status: 'completed' | 'partial';
  bytes_restored: number;
  items_planned?: number;
  items_restored?: number;
  items_failed?: number;
  bytes_planned?: number;
  started_at?: string;
}

export interface RunningJob {
  id: string;
  restore_base: string;
  started_at: string;
  items_planned?: number;
  items_restored?: number;
  bytes_planned?: number;
  bytes_restored?: number;
}

export interface RunningJobReply {
  ok?: boolean;
  job?: RunningJob | null;
}

export interface PendingItem {
  item_id: string;
  size: number | null;
}

export interface PendingItemsReply {
  ok?: boolean;
  items?: PendingItem[];
}
