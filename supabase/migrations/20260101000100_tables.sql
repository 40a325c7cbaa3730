-- People, their contacts and their tasks.
--
-- Security-definer helpers live in the schema "private", which the API does not expose, so they
-- can be used by row rules and triggers without becoming callable endpoints.

create schema if not exists private;
grant usage on schema private to authenticated, service_role;

-- Any update stamps the row, whoever writes it and through whichever path.
create function private.touch_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

-- Text without surrounding white space of any kind (blanks, tabs, line breaks), as the interface
-- trims it.
create function private.trimmed(value text) returns text
language sql immutable parallel safe
set search_path = ''
as $$
  select regexp_replace(value, '^[[:space:]]+|[[:space:]]+$', '', 'g')
$$;

-- ---------------------------------------------------------------------------------------------
-- profiles: one row per account, created by the sign-up trigger below.

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  full_name text,
  email text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create trigger profiles_touch_updated_at
  before update on public.profiles
  for each row execute function private.touch_updated_at();

-- ---------------------------------------------------------------------------------------------
-- contacts: a user's address book. The owner's own entry (is_self) is the recipient for tasks run
-- on the owner's own machine.

create table public.contacts (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null references auth.users (id) on delete cascade,
  contact_email text not null,
  -- Derived by the database from contact_email (see private.fill_contact_account): what a
  -- client sends here is ignored, so nobody can point a contact at an account they only
  -- know the id of.
  contact_user_id uuid references auth.users (id) on delete set null,
  nickname text,
  is_self boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint contacts_email_shape check (contact_email ~ '^[^@[:space:]]+@[^@[:space:]]+$'),
  constraint contacts_self_is_owner check (not is_self or contact_user_id = owner_id)
);

-- The same address, whatever its letter case and surrounding blanks, only once per owner.
create unique index contacts_owner_email_key on public.contacts (owner_id, lower(private.trimmed(contact_email)));
create unique index contacts_one_self_per_owner on public.contacts (owner_id) where is_self;
-- List order (newest first) and the change stream's owner filter.
create index contacts_owner_created_idx on public.contacts (owner_id, created_at desc);
create index contacts_contact_user_idx on public.contacts (contact_user_id);

-- The account with an address, if any. Addresses compare without letter case or blanks.
create function private.account_for_email(address text) returns uuid
language sql stable security definer
set search_path = ''
as $$
  select u.id from auth.users u where lower(u.email) = lower(private.trimmed(address)) limit 1
$$;
revoke all on function private.account_for_email(text) from public;

create function private.fill_contact_account() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  new.contact_email := private.trimmed(new.contact_email);
  new.nickname := nullif(private.trimmed(new.nickname), '');
  if tg_op = 'INSERT' or new.contact_email is distinct from old.contact_email then
    new.contact_user_id := private.account_for_email(new.contact_email);
  end if;
  return new;
end
$$;
revoke all on function private.fill_contact_account() from public;

create trigger contacts_fill_account
  before insert or update on public.contacts
  for each row execute function private.fill_contact_account();

create trigger contacts_touch_updated_at
  before update on public.contacts
  for each row execute function private.touch_updated_at();

-- ---------------------------------------------------------------------------------------------
-- tasks: written by a requester, run by an actor (possibly the same person).

create function private.risk_notes_are_valid(notes jsonb) returns boolean
language sql immutable
set search_path = ''
as $$
  select jsonb_typeof(notes) = 'array'
     and not exists (
       select from jsonb_array_elements(notes) note
       where jsonb_typeof(note) <> 'object'
          or jsonb_typeof(note -> 'access') is distinct from 'string'
          or (note ->> 'risk_level') is null
          or (note ->> 'risk_level') not in ('low', 'medium', 'high'))
$$;

create function private.image_attachments_are_valid(attachments jsonb) returns boolean
language sql immutable
set search_path = ''
as $$
  select jsonb_typeof(attachments) = 'array'
     and jsonb_array_length(attachments) <= 5
     and not exists (
       select from jsonb_array_elements(attachments) image
       where jsonb_typeof(image) <> 'object'
          or jsonb_typeof(image -> 'path') is distinct from 'string'
          or jsonb_typeof(image -> 'name') is distinct from 'string')
$$;

create table public.tasks (
  id uuid primary key default gen_random_uuid(),
  requester_id uuid not null references auth.users (id) on delete cascade,
  actor_id uuid references auth.users (id) on delete set null,
  actor_contact_id uuid references public.contacts (id) on delete set null,
  instruction text not null,
  instruction_edited text,
  description text,
  status text not null default 'draft',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  sent_at timestamptz,
  accepted_at timestamptz,
  started_at timestamptz,
  completed_at timestamptz,
  result jsonb,
  steps jsonb,
  error_message text,
  risk_score integer,
  risk_notes jsonb,
  image_attachments jsonb,
  constraint tasks_status_known check (status in
    ('draft', 'sent', 'accepted', 'in_progress', 'done', 'failed', 'declined', 'stopped')),
  constraint tasks_instruction_present check (instruction ~ '[^[:space:]]'),
  constraint tasks_result_is_object check (result is null or jsonb_typeof(result) = 'object'),
  constraint tasks_steps_is_list check (steps is null or jsonb_typeof(steps) = 'array'),
  constraint tasks_risk_score_range check (risk_score between 0 and 100),
  constraint tasks_risk_notes_valid check (risk_notes is null or private.risk_notes_are_valid(risk_notes)),
  constraint tasks_image_attachments_valid
    check (image_attachments is null or private.image_attachments_are_valid(image_attachments))
);

-- List order (newest first) under the row rule "requester or actor", and the change stream's
-- two filters.
create index tasks_requester_created_idx on public.tasks (requester_id, created_at desc);
create index tasks_actor_created_idx on public.tasks (actor_id, created_at desc);
create index tasks_actor_contact_idx on public.tasks (actor_contact_id);

create trigger tasks_touch_updated_at
  before update on public.tasks
  for each row execute function private.touch_updated_at();

-- ---------------------------------------------------------------------------------------------
-- A new account gets its profile, and becomes the account of every contact that was made for its
-- address before it existed (an invitation creates the account after the contact). Tasks already
-- addressed to such a contact, and not yet under way, get it as their actor.

create function private.welcome_new_user() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  insert into public.profiles (id, full_name, email)
  values (new.id, nullif(private.trimmed(new.raw_user_meta_data ->> 'name'), ''), coalesce(new.email, ''))
  on conflict (id) do nothing;

  if new.email is not null then
    with linked as (
      update public.contacts c
         set contact_user_id = new.id
       where c.contact_user_id is null
         and lower(private.trimmed(c.contact_email)) = lower(private.trimmed(new.email))
      returning c.id
    )
    update public.tasks t
       set actor_id = new.id
      from linked
     where t.actor_contact_id = linked.id
       and t.actor_id is null
       and t.status in ('draft', 'sent');
  end if;
  return new;
end
$$;
revoke all on function private.welcome_new_user() from public;

create trigger on_auth_user_created
  after insert on auth.users
  for each row execute function private.welcome_new_user();

-- The profile shows the address the account signs in with.
create function private.follow_user_email() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  update public.profiles set email = coalesce(new.email, '') where id = new.id;
  return new;
end
$$;
revoke all on function private.follow_user_email() from public;

create trigger on_auth_user_email_changed
  after update of email on auth.users
  for each row when (new.email is distinct from old.email)
  execute function private.follow_user_email();
