-- Reference images of tasks. Object names are "<user id>/<uuid>-<file name>": the first folder is
-- the uploader. The bucket is private; clients read through short-lived signed links, which the
-- file service only signs for a caller who may read the object under these rules.

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('task-images', 'task-images', false, 10485760,
        array['image/jpeg', 'image/png', 'image/gif', 'image/webp'])
on conflict (id) do nothing;

create policy "task images: users upload into their own folder"
  on storage.objects for insert to authenticated
  with check (bucket_id = 'task-images'
              and (storage.foldername(name))[1] = (select auth.uid())::text);

create policy "task images: users replace their own objects"
  on storage.objects for update to authenticated
  using (bucket_id = 'task-images'
         and (storage.foldername(name))[1] = (select auth.uid())::text)
  with check (bucket_id = 'task-images'
              and (storage.foldername(name))[1] = (select auth.uid())::text);

create policy "task images: users delete their own objects"
  on storage.objects for delete to authenticated
  using (bucket_id = 'task-images'
         and (storage.foldername(name))[1] = (select auth.uid())::text);

-- The actor of a task reads the images the task references. The task must be the uploader's own
-- (create_task only accepts images from the requester's folder; this repeats it so the rule holds
-- on its own). The task lookup runs under the caller's row rules, which show them only the tasks
-- they request or run.
create policy "task images: owners and the actors of their tasks read"
  on storage.objects for select to authenticated
  using (bucket_id = 'task-images'
         and ((storage.foldername(name))[1] = (select auth.uid())::text
              or exists (
                   select from public.tasks t
                    where t.actor_id = (select auth.uid())
                      and t.requester_id::text = (storage.foldername(objects.name))[1]
                      and t.image_attachments @> jsonb_build_array(jsonb_build_object('path', objects.name)))));
