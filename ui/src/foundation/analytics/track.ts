// The one seam for product analytics. It records and sends nothing: no event, page view or
// session data ever leaves the application. The catalogue keeps call sites uniform.

export interface AnalyticsEvents {
  chrome_connected: { mode: string };
  task_created: { task_id: string; has_actor: boolean };
  task_sent: { task_id: string };
  task_stopped: { task_id: string; step_count: number };
  task_completed: { task_id: string; step_count: number };
  task_failed: { error: string };
  task_accepted: { task_id: string };
  task_declined: { task_id: string };
}

export function track<Event extends keyof AnalyticsEvents>(_event: Event, _properties: AnalyticsEvents[Event]): void {}
