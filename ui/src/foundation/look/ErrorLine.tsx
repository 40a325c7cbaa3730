// A form's error line, announced to assistive technology; nothing when there is no error.
export function ErrorLine({ error, id }: { error: string | null | undefined; id?: string }) {
  if (!error) return null;
  return (
    <p id={id} className="qm-error-line" role="alert">
      {error}
    </p>
  );
}
