-- Who may read and write which rows.
--
-- The hosted project grants every API role everything on new tables in "public"; each table
-- here first takes that back and then hands out exactly what its rules need, column by column
-- where a role may change only some columns.

alter table public.profiles enable row level security;
alter table public.contacts enable row level security;
alter table public.tasks enable row level security;

revoke all on public.profiles, public.contacts, public.tasks from anon, authenticated;
grant all on public.profiles, public.contacts, public.tasks to service_role;

-- ---------------------------------------------------------------------------------------------
-- tasks: seen by their requester and their actor. Every write goes through public.create_task
-- and public.update_task, which check who may do what.

grant select on public.tasks to authenticated;

create policy "requester and actor read the task"
  on public.tasks for select to authenticated
  using (requester_id = (select auth.uid()) or actor_id = (select auth.uid()));

-- ---------------------------------------------------------------------------------------------
-- contacts: private to their owner. The owner adds (the own entry directly, others through
-- public.create_contact), renames and deletes them; the address and account of a contact never
-- change once made.

grant select, delete on public.contacts to authenticated;
grant insert (owner_id, contact_email, contact_user_id, nickname, is_self) on public.contacts to authenticated;
grant update (nickname) on public.contacts to authenticated;

create policy "owner reads contacts"
  on public.contacts for select to authenticated
  using (owner_id = (select auth.uid()));

create policy "owner adds contacts"
  on public.contacts for insert to authenticated
  with check (owner_id = (select auth.uid()));

create policy "owner renames contacts"
  on public.contacts for update to authenticated
  using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));

create policy "owner deletes contacts"
  on public.contacts for delete to authenticated
  using (owner_id = (select auth.uid()));

-- ---------------------------------------------------------------------------------------------
-- profiles: a name and an address are shown only to people one deals with: oneself, the people
-- in either's contacts with an account, and the other side of a shared task. Everyone else's
-- address stays private. Only the owner changes the name; the address follows the account.

-- Security definer because the rule must look at the other user's contacts, which the caller's
-- own row rules hide.
create function private.deals_with(other uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
  select other = auth.uid()
      or exists (
           select from public.contacts c
            where (c.owner_id = auth.uid() and c.contact_user_id = other)
               or (c.owner_id = other and c.contact_user_id = auth.uid()))
      or exists (
           select from public.tasks t
            where (t.requester_id = auth.uid() and t.actor_id = other)
               or (t.requester_id = other and t.actor_id = auth.uid()))
$$;
revoke all on function private.deals_with(uuid) from public;
grant execute on function private.deals_with(uuid) to authenticated;

grant select on public.profiles to authenticated;
grant update (full_name) on public.profiles to authenticated;

create policy "people one deals with read the profile"
  on public.profiles for select to authenticated
  using ((select auth.uid()) is not null and private.deals_with(id));

create policy "owner renames the profile"
  on public.profiles for update to authenticated
  using (id = (select auth.uid()))
  with check (id = (select auth.uid()));
