-- The change stream carries every row change of the three tables to the clients that may see the
-- row. Deletes must carry the whole old row (not only its key) so that a client can tell which
-- task or contact went and the stream's filters on requester, actor and owner can match it.

alter table public.tasks replica identity full;
alter table public.contacts replica identity full;
alter table public.profiles replica identity full;

alter publication supabase_realtime add table public.tasks, public.contacts, public.profiles;
