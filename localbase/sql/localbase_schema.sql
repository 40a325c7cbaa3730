-- localbase's own bookkeeping, beside the hosted schema: which scripts ran, the e-mails it would
-- have sent, how each session signed in, and wrong guesses at one-time codes. Nothing here is
-- reachable through the API roles.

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
-- The six-digit code a mail carries besides its link (also stored, hashed, on auth.users).
alter table localbase.mailbox add column if not exists code text;
create index if not exists mailbox_recipient_idx on localbase.mailbox (lower(recipient), id desc);

-- The "amr" claim of a session's access tokens: how it began, kept across refreshes.
create table if not exists localbase.session_methods (
  session_id uuid primary key references auth.sessions (id) on delete cascade,
  method text not null,
  signed_in_at timestamptz not null default now()
);

-- Wrong one-time codes per account and kind: a code is void after a few, so six digits cannot be
-- guessed by trying them all.
create table if not exists localbase.code_failures (
  user_id uuid not null references auth.users (id) on delete cascade,
  token_type text not null,
  failures integer not null default 0,
  primary key (user_id, token_type)
);
