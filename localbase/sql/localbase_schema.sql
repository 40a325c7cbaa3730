-- localbase's own bookkeeping, beside the hosted schema: which scripts ran, the e-mails it would
-- have sent, and how each session signed in. Nothing here is reachable through the API roles.

create schema if not exists localbase;
revoke all on schema localbase from public;

create table if not exists localbase.mailbox (
  id bigserial primary key,
  recipient text not null,
  kind text not null check (kind in ('confirmation', 'recovery', 'invite', 'email_change')),
  subject text not null,
  body text not null,
  link text not null,
  sent_at timestamptz not null default now()
);
create index if not exists mailbox_recipient_idx on localbase.mailbox (lower(recipient), id desc);

-- The "amr" claim of a session's access tokens: how it began, kept across refreshes.
create table if not exists localbase.session_methods (
  session_id uuid primary key references auth.sessions (id) on delete cascade,
  method text not null,
  signed_in_at timestamptz not null default now()
);
