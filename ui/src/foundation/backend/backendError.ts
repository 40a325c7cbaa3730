// The message of a failed backend answer: its body text, or "HTTP <status>" when empty, replaced by
// a non-blank "detail" (the backend's own routes) or else "message" when the body is a JSON object.
export function backendErrorMessage(status: number, body: string): string {
  if (body === "") return `HTTP ${status}`;
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
      const { detail, message } = parsed as Record<string, unknown>;
      if (isNonBlankText(detail)) return detail;
      if (isNonBlankText(message)) return message;
    }
  } catch {
    // Not JSON: the text itself is the message.
  }
  return body;
}

const isNonBlankText = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";
