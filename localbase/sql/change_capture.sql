-- The change stream's capture: every row change of a table in the publication supabase_realtime
-- is written whole (new and old row) to localbase.changes by a trigger, in the writer's
-- transaction, and announced with NOTIFY carrying only the entry's id. Rows can be far larger than
-- a notification may be (task steps carry screenshots), so the rows travel through the table and
-- the notification is only the signal; it is sent at commit, so a rolled-back change is never seen.
-- The server deletes entries once delivered. Safe to run again.

create schema if not exists localbase;
revoke all on schema localbase from public;

create table if not exists localbase.changes (
  id bigserial primary key,
  schema_name text not null,
  table_name text not null,
  kind text not null check (kind in ('INSERT', 'UPDATE', 'DELETE')),
  record jsonb,
  old_record jsonb,
  captured_at timestamptz not null default clock_timestamp()
);

-- Runs as its owner, so any writer of a published table (a user's role through a row rule or a
-- server function) can log the change without being able to read or write the log itself.
create or replace function localbase.capture_change() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  entry bigint;
begin
  insert into localbase.changes (schema_name, table_name, kind, record, old_record)
  values (tg_table_schema, tg_table_name, tg_op,
          case when tg_op <> 'DELETE' then to_jsonb(new) end,
          case when tg_op <> 'INSERT' then to_jsonb(old) end)
  returning id into entry;
  perform pg_notify('localbase_changes', entry::text);
  return null;
end
$$;
revoke all on function localbase.capture_change() from public;

-- Puts the capture trigger on every published table and takes it off tables no longer published;
-- called at every start, after the migrations, so a migration that publishes a table is followed.
create or replace function localbase.capture_published_changes() returns void
language plpgsql
set search_path = ''
as $$
declare
  target record;
begin
  for target in
    select p.schemaname, p.tablename from pg_catalog.pg_publication_tables p where p.pubname = 'supabase_realtime'
  loop
    execute format('create or replace trigger localbase_capture_changes after insert or update or delete on %I.%I '
                   'for each row execute function localbase.capture_change()', target.schemaname, target.tablename);
  end loop;
  for target in
    select n.nspname, c.relname
      from pg_catalog.pg_trigger t
      join pg_catalog.pg_class c on c.oid = t.tgrelid
      join pg_catalog.pg_namespace n on n.oid = c.relnamespace
     where t.tgname = 'localbase_capture_changes'
       and not exists (select from pg_catalog.pg_publication_tables p
                        where p.pubname = 'supabase_realtime' and p.schemaname = n.nspname and p.tablename = c.relname)
  loop
    execute format('drop trigger localbase_capture_changes on %I.%I', target.nspname, target.relname);
  end loop;
end
$$;
revoke all on function localbase.capture_published_changes() from public;
